// The built VST3 bundle removed from a host in every way a user removes it. The framework's VST3
// hosting releases the module when its last instance goes, as real hosts on it do; from then on
// nothing of the plug-in may run in the host's process: no thread, no timer, no web view process,
// and none of the web view's libraries, which must never be loaded into the host at all. The host
// keeps Xlib's and the signals' defaults, and must end with status 0.

#include "E2ESupport.h"
#include "Vst3HostSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>

namespace
{
// The libraries of the page's engine: they belong in the web view's helper process only.
const juce::StringArray webViewLibraries{"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"};

/** The plug-in added to a track that plays. */
std::unique_ptr<juce::AudioPluginInstance> playingPlugin()
{
    auto plugin = e2e::preparedPlugin();

    if (plugin != nullptr)
        e2e::processSomeBlocks (*plugin);

    return plugin;
}

void expectNoWebViewLibraryInTheHost()
{
    EXPECT_EQ (e2e::mappedLibrariesMatching (webViewLibraries).joinIntoString (", ").toStdString(), "")
        << "the web view's libraries belong in its helper process";
}

/** One plug-in instance with its editor in the host's window, as a host shows it. */
struct OpenPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> plugin = playingPlugin();
    std::unique_ptr<e2e::CountedEditor> counted;
    std::unique_ptr<e2e::HostWindow> window;

    OpenPlugin() { openEditor(); }

    void openEditor()
    {
        if (plugin == nullptr)
            return;

        counted = std::make_unique<e2e::CountedEditor> (plugin->createEditorIfNeeded());

        if (counted->editor != nullptr)
            window = std::make_unique<e2e::HostWindow> (*counted->editor);
    }

    void closeEditor()
    {
        window.reset();
        counted.reset();
    }

    bool isOpen() const { return window != nullptr; }
    juce::AudioProcessorEditor& editor() const { return *counted->editor; }

    /** Closes the window and deletes the instance in one go, as a host removing the plug-in does. */
    void remove()
    {
        closeEditor();
        plugin.reset();
    }
};

/** The host before it ever loads the plug-in: its own window on screen, and the threads it has then. */
class HostBeforeThePlugin
{
public:
    HostBeforeThePlugin()
    {
        e2e::adoptOrphanedDescendants();
        e2e::reapExitedChildren();

        content.setSize (300, 200);
        window.setUsingNativeTitleBar (false);
        window.setContentNonOwned (&content, true);
        window.setTopLeftPosition (900, 40);
        window.setVisible (true);
        e2e::runFor (500);
        threads = e2e::threadsOfThisProcess();
    }

    /** Only the host's own threads are left, none of the web view's libraries is mapped, and no
        process that the plug-in started still runs. */
    void expectNothingOfThePluginStays (const juce::String& when) const
    {
        SCOPED_TRACE (when.toStdString());
        expectNoWebViewLibraryInTheHost();

        // The host has released the module by now; a thread left behind may still be waiting in it.
        juce::StringArray added;
        e2e::runUntil (
            [&]
            {
                added = e2e::threadsAddedSince (threads);
                return added.isEmpty();
            },
            3000);
        EXPECT_EQ (added.joinIntoString (", ").toStdString(), "") << "threads that are not the host's own";

        EXPECT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, e2e::processTimeoutMs))
            << e2e::countLiveDescendants() << " processes of the plug-in still run";
        e2e::reapExitedChildren();
    }

private:
    juce::Component content;
    juce::DocumentWindow window{"host's own window", juce::Colours::darkgrey, 0, true};
    std::map<int, juce::String> threads;
};

/** Added again after it was removed, the plug-in shows its page. */
void expectAddedAgainShowsThePage (const juce::String& name)
{
    OpenPlugin again;
    ASSERT_TRUE (again.isOpen());
    EXPECT_TRUE (e2e::waitForThePage (again.editor(), "vst3-added-again-" + name + ".png"));
    expectNoWebViewLibraryInTheHost();
    e2e::drainPendingMessages();
    again.remove();
}

/** The page of an open instance still works: drawn, and following a change the host makes. */
void expectPageFollowsTheHost (OpenPlugin& open, const juce::String& name)
{
    const auto before = e2e::artifactsFolder().getChildFile (name + "-before.png");
    ASSERT_TRUE (e2e::waitForThePage (open.editor(), before.getFileName()));
    const auto beforeImage = juce::ImageFileFormat::loadFrom (before);

    auto* time = open.plugin->getParameters()[0]; // "time", in host order
    ASSERT_NE (time, nullptr);
    time->setValueNotifyingHost (time->getValue() < 0.5f ? 0.9f : 0.1f);

    const auto after = e2e::artifactsFolder().getChildFile (name + "-after.png");
    const auto redrawn = e2e::runUntil (
        [&]
        {
            e2e::runFor (200);
            return e2e::takeScreenshot (after) &&
                   e2e::differingPixels (beforeImage, juce::ImageFileFormat::loadFrom (after),
                                         open.editor().getScreenBounds()) > 200;
        },
        10000);
    EXPECT_TRUE (redrawn) << "the page did not follow the host's change: see " << after.getFullPathName();
}

// Four rounds in one host process of loading the plug-in, opening the editor until the
// page shows, closing it and deleting the instance at once.
TEST (Vst3Removal, RoundsOfOpeningClosingAndDeletingLeaveOnlyTheHostsThreads)
{
    const HostBeforeThePlugin host;

    for (int round = 1; round <= 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        {
            OpenPlugin opened;
            ASSERT_TRUE (opened.isOpen());
            ASSERT_TRUE (e2e::waitForThePage (opened.editor(), "vst3-round-" + juce::String (round) + ".png"));
            expectNoWebViewLibraryInTheHost();
            e2e::drainPendingMessages();
            opened.remove();
        }
        host.expectNothingOfThePluginStays ("after round " + juce::String (round));

        if (::testing::Test::HasFailure())
            break;
    }
}

// Hosts that want to know whether a plug-in has an editor create it and drop it at once, unseen; a
// user who added the wrong plug-in removes it within a second.
TEST (Vst3Removal, RoundsOfDeletingSoonAfterAddingWithTheEditorNeverShownLeaveOnlyTheHostsThreads)
{
    const HostBeforeThePlugin host;

    for (int round = 1; round <= 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto plugin = playingPlugin();
        ASSERT_NE (plugin, nullptr);

        {
            e2e::CountedEditor unseen (plugin->createEditorIfNeeded());
            ASSERT_NE (unseen.editor, nullptr);
            e2e::runFor (300);
            EXPECT_EQ (e2e::countLiveDescendants(), 0) << "an editor nobody has seen started a process";
        }

        e2e::runFor (200);
        EXPECT_EQ (e2e::countLiveDescendants(), 0) << "an editor nobody has seen started a process";
        expectNoWebViewLibraryInTheHost();
        plugin.reset(); // half a second after it was added
        host.expectNothingOfThePluginStays ("after round " + juce::String (round));

        if (::testing::Test::HasFailure())
            break;
    }
}

/** How the user removes the plug-in. */
enum class Removal
{
    rightAfterAdding,
    withItsWindowOpen,
    afterItsWindowClosed,
    whileTheHostHidesItsWindow,
    justAfterOpeningWhileThePageLoads,
    afterTheHelperDied,
    firstOfTwoWhileBothAreOpen,
    secondOfTwoWhileBothAreOpen
};

std::string nameOf (const testing::TestParamInfo<Removal>& info)
{
    switch (info.param)
    {
        case Removal::rightAfterAdding:
            return "RightAfterAdding";
        case Removal::withItsWindowOpen:
            return "WithItsWindowOpen";
        case Removal::afterItsWindowClosed:
            return "AfterItsWindowClosed";
        case Removal::whileTheHostHidesItsWindow:
            return "WhileTheHostHidesItsWindow";
        case Removal::justAfterOpeningWhileThePageLoads:
            return "JustAfterOpeningWhileThePageLoads";
        case Removal::afterTheHelperDied:
            return "AfterTheHelperDied";
        case Removal::firstOfTwoWhileBothAreOpen:
            return "FirstOfTwoWhileBothAreOpen";
        case Removal::secondOfTwoWhileBothAreOpen:
            return "SecondOfTwoWhileBothAreOpen";
    }

    return "Unknown";
}

class Vst3Removal : public testing::TestWithParam<Removal>
{
};

TEST_P (Vst3Removal, HostLivesOnNothingOfThePluginStaysAndItCanBeAddedAgain)
{
    const HostBeforeThePlugin host;
    const juce::String name = nameOf ({GetParam(), 0});
    const auto shot = [&] (const char* what) { return "vst3-removed-" + name + "-" + what + ".png"; };

    switch (GetParam())
    {
        case Removal::rightAfterAdding:
        {
            auto plugin = playingPlugin();
            ASSERT_NE (plugin, nullptr);
            plugin.reset();
            break;
        }

        case Removal::withItsWindowOpen:
        {
            OpenPlugin opened;
            ASSERT_TRUE (opened.isOpen());
            ASSERT_TRUE (e2e::waitForThePage (opened.editor(), shot ("open")));
            opened.remove();
            break;
        }

        case Removal::afterItsWindowClosed:
        {
            OpenPlugin opened;
            ASSERT_TRUE (opened.isOpen());
            ASSERT_TRUE (e2e::waitForThePage (opened.editor(), shot ("open")));
            opened.closeEditor();
            e2e::runFor (1000);
            opened.remove();
            break;
        }

        case Removal::whileTheHostHidesItsWindow:
        {
            OpenPlugin opened;
            ASSERT_TRUE (opened.isOpen());
            ASSERT_TRUE (e2e::waitForThePage (opened.editor(), shot ("open")));
            opened.window->getPeer()->setVisible (false);
            e2e::runFor (1000);
            opened.remove();
            break;
        }

        case Removal::justAfterOpeningWhileThePageLoads:
        {
            OpenPlugin opened;
            ASSERT_TRUE (opened.isOpen());
            ASSERT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() > 0; }, e2e::processTimeoutMs))
                << "the shown editor started no web view";
            e2e::runFor (50);
            opened.remove();
            break;
        }

        case Removal::afterTheHelperDied:
        {
            OpenPlugin opened;
            ASSERT_TRUE (opened.isOpen());
            ASSERT_TRUE (e2e::waitForThePage (opened.editor(), shot ("open")));
            const auto helpers = e2e::liveChildren();
            ASSERT_EQ (helpers.size(), 1u);
            ASSERT_EQ (kill (helpers[0], SIGKILL), 0);
            EXPECT_TRUE (e2e::waitForScreen (opened.editor(), shot ("helper-died"), e2e::looksLikeTheMessage,
                                             e2e::processTimeoutMs));
            opened.remove();
            e2e::reapExitedChildren();
            break;
        }

        case Removal::firstOfTwoWhileBothAreOpen:
        case Removal::secondOfTwoWhileBothAreOpen:
        {
            OpenPlugin first, second;
            ASSERT_TRUE (first.isOpen() && second.isOpen());
            second.window->setTopLeftPosition (800, 300);
            ASSERT_TRUE (e2e::waitForThePage (first.editor(), shot ("first")));
            ASSERT_TRUE (e2e::waitForThePage (second.editor(), shot ("second")));

            const auto removeFirst = GetParam() == Removal::firstOfTwoWhileBothAreOpen;
            auto& removed = removeFirst ? first : second;
            auto& kept = removeFirst ? second : first;
            removed.remove();

            EXPECT_TRUE (e2e::runUntil ([] { return e2e::liveChildren().size() == 1; }, e2e::processTimeoutMs))
                << "the removed instance's web view did not end, or the kept one's ended too";
            expectPageFollowsTheHost (kept, "vst3-removed-" + name + "-kept");
            expectNoWebViewLibraryInTheHost();

            // The kept instance's editor closes and opens again as before.
            kept.closeEditor();
            e2e::drainPendingMessages();
            kept.openEditor();
            ASSERT_TRUE (kept.isOpen());
            EXPECT_TRUE (e2e::waitForThePage (kept.editor(), shot ("kept-reopened")));
            e2e::drainPendingMessages();
            kept.remove();
            break;
        }
    }

    host.expectNothingOfThePluginStays ("after the removal");
    expectAddedAgainShowsThePage (name);
    host.expectNothingOfThePluginStays ("after it was added again and removed");
}

INSTANTIATE_TEST_SUITE_P (Ways, Vst3Removal,
                          testing::Values (Removal::rightAfterAdding, Removal::withItsWindowOpen,
                                           Removal::afterItsWindowClosed, Removal::whileTheHostHidesItsWindow,
                                           Removal::justAfterOpeningWhileThePageLoads, Removal::afterTheHelperDied,
                                           Removal::firstOfTwoWhileBothAreOpen, Removal::secondOfTwoWhileBothAreOpen),
                          nameOf);
} // namespace
