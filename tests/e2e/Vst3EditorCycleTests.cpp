// The built VST3 bundle as a host sees it: its editor opened on a window, resized, closed and opened
// again many times. Nothing may crash, every editor must go, and every web view process with it.

#include "E2ESupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr int cycles = 20;
constexpr int pageTimeoutMs = 30000;
constexpr int processTimeoutMs = 15000;

/** Host-side editors alive right now: every one created here must be destroyed here. */
int liveEditors = 0;

struct CountedEditor
{
    explicit CountedEditor (juce::AudioProcessorEditor* e) : editor (e) { liveEditors += editor != nullptr ? 1 : 0; }
    ~CountedEditor()
    {
        if (editor != nullptr)
        {
            editor.reset();
            --liveEditors;
        }
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** The bundle folder around the built module (Tambla Vovuz.vst3/Contents/<arch>/Tambla Vovuz.so). */
juce::String bundlePath()
{
    return juce::File (TAMBLA_VST3_BINARY)
        .getParentDirectory()
        .getParentDirectory()
        .getParentDirectory()
        .getFullPathName();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());

    if (types.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundlePath() << ", found " << types.size();
        return nullptr;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

void processSomeBlocks (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) (block * 512 + i)));

        plugin.processBlock (buffer, midi);
    }
}

TEST (Vst3Editor, OpensResizesAndClosesManyTimesWithoutLeavingAnythingBehind)
{
    e2e::adoptOrphanedDescendants();
    e2e::reapExitedChildren();
    ASSERT_EQ (e2e::countLiveDescendants(), 0) << "this test must start without child processes";

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 512);

    std::vector<juce::int64> residentAfterCycle;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        {
            CountedEditor counted (plugin->createEditorIfNeeded());
            auto* editor = counted.editor.get();
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (plugin->getActiveEditor(), editor);
            EXPECT_EQ (liveEditors, 1);

            e2e::HostWindow window (*editor);

            // The plug-in starts its web view in a process of its own.
            ASSERT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() > 0; }, processTimeoutMs))
                << "the editor started no web view";

            const auto initial = editor->getBounds();
            EXPECT_GE (initial.getWidth(), 450);
            EXPECT_LE (initial.getWidth(), 1350);

            if (cycle == 0)
            {
                // Once: the window really shows the page.
                const auto shot = e2e::artifactsFolder().getChildFile ("vst3-editor.png");
                e2e::PixelCensus census;
                const auto shown = e2e::runUntil (
                    [&]
                    {
                        e2e::runFor (500);

                        if (!e2e::takeScreenshot (shot))
                            return false;

                        census = e2e::censusOf (juce::ImageFileFormat::loadFrom (shot), editor->getScreenBounds());
                        return e2e::looksLikeThePage (census);
                    },
                    pageTimeoutMs);
                EXPECT_TRUE (shown) << "violet " << census.violet << " bright " << census.bright << " colours "
                                    << census.distinct << " of " << census.total << " pixels; see "
                                    << shot.getFullPathName();
            }

            processSomeBlocks (*plugin);

            // The host resizes the window; the plug-in keeps its limits and one aspect ratio (the page's
            // height report may already have changed the first one).
            double aspect = 0.0;

            for (const auto& request : {juce::Point<int>{900, 900}, {3000, 3000}, {200, 200}, {750, 500}})
            {
                editor->setSize (request.x, request.y);
                e2e::runFor (30);
                const auto w = editor->getWidth(), h = editor->getHeight();
                EXPECT_GE (w, 450) << request.x;
                EXPECT_LE (w, 1350) << request.x;
                if (aspect == 0.0)
                    aspect = (double) h / w;

                EXPECT_NEAR ((double) h / w, aspect, 0.02) << w << " x " << h;
            }

            editor->setSize (3000, 3000);
            e2e::runFor (30);
            EXPECT_EQ (editor->getWidth(), 1350) << "the largest window is 1350 wide";

            // Before the window closes the editor must be closable at any moment: vary how long it lives.
            e2e::runFor (50 * (cycle % 4));
            e2e::drainPendingMessages();
        }

        EXPECT_EQ (liveEditors, 0);
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);

        // The web view's processes end with the editor.
        EXPECT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, processTimeoutMs))
            << e2e::countLiveDescendants() << " processes left after closing the editor";
        e2e::reapExitedChildren();

        residentAfterCycle.push_back (e2e::residentKilobytes());

        if (::testing::Test::HasFatalFailure())
            break;
    }

    plugin->releaseResources();
    plugin.reset();

    // A soft bound, not a measurement: memory settles after the first cycles and must not keep growing
    // by whole editors' worth from cycle to cycle.
    ASSERT_EQ ((int) residentAfterCycle.size(), cycles);
    const auto growthKb = residentAfterCycle.back() - residentAfterCycle[4];
    EXPECT_LT (growthKb, 150 * 1024) << "resident memory grew by " << growthKb << " kB over " << cycles - 5
                                     << " cycles";
}
} // namespace
