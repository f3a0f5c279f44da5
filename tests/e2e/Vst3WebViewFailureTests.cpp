// The built VST3 bundle in a host that keeps Xlib's default error handler and the default action of
// SIGPIPE, as many hosts do, when the editor's web view fails: its process dies while the editor is
// open, or its helper program cannot run from the temporary folder. The host must live on, the editor must say what
// happened, and the plug-in must keep working.

#include "E2ESupport.h"
#include "Vst3HostSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace
{
/** Processes audio and runs the message loop for `ms` milliseconds, as a playing host does; the
    level changes all the time, so the editor has new meter values for the page on every tick. */
void playFor (juce::AudioPluginInstance& plugin, int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

    for (int step = 0; juce::Time::getMillisecondCounterHiRes() < end; ++step)
    {
        e2e::processSomeBlocks (plugin, 0.1f + 0.02f * (float) (step % 8));
        e2e::runFor (20);
    }
}

/** The plug-in's own state as the host sees it: one parameter set through the host's controls. */
void expectHostControlsWork (juce::AudioPluginInstance& plugin)
{
    auto* mix = plugin.getParameters()[7]; // "mix", in host order
    ASSERT_NE (mix, nullptr);
    mix->setValueNotifyingHost (0.75f);
    e2e::processSomeBlocks (plugin);
    EXPECT_NEAR (mix->getValue(), 0.75f, 1.0e-3f);

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
}

} // namespace

/** When the web view's helper dies, seen from the host: the editor open and idle, the host resizing it,
    or the host closing it before the editor has noticed. */
enum class HelperDies
{
    whileIdle,
    whileTheHostResizes,
    asTheHostCloses
};

std::string nameOf (const testing::TestParamInfo<HelperDies>& info)
{
    switch (info.param)
    {
        case HelperDies::whileIdle:
            return "WhileIdle";
        case HelperDies::whileTheHostResizes:
            return "WhileTheHostResizes";
        case HelperDies::asTheHostCloses:
            return "AsTheHostCloses";
    }

    return "Unknown";
}

/** Waits, without running the message loop, until the process has died; the X server then destroys
    its windows as soon as it sees the connection close. */
bool waitUntilDead (int pid)
{
    for (int i = 0; i < 500; ++i)
    {
        const auto fields = e2e::statFields (pid);

        if (fields.isEmpty() || fields[0] == "Z")
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}

class Vst3HelperDies : public testing::TestWithParam<HelperDies>
{
};

// The host keeps Xlib's default error handler (any X error ends it) and the default action of SIGPIPE.
TEST_P (Vst3HelperDies, HostLivesOnAndAReopenedEditorShowsThePage)
{
    e2e::adoptOrphanedDescendants();
    e2e::reapExitedChildren();
    ASSERT_EQ (e2e::countLiveDescendants(), 0) << "this test must start without child processes";

    // Screenshots of their own: the moments run side by side.
    const auto moment = nameOf ({GetParam(), 0});
    const auto shot = [moment] (const char* what) { return "vst3-" + juce::String (what) + "-" + moment + ".png"; };

    auto plugin = e2e::preparedPlugin();
    ASSERT_NE (plugin, nullptr);

    {
        e2e::CountedEditor counted (plugin->createEditorIfNeeded());
        ASSERT_NE (counted.editor, nullptr);
        e2e::HostWindow window (*counted.editor);
        ASSERT_TRUE (e2e::waitForThePage (*counted.editor, shot ("before-helper-died")));
        ASSERT_TRUE (e2e::waitUntilSizeSettles (*counted.editor, 500, e2e::pageTimeoutMs));

        // The helper is the one process that the editor started; WebKit's processes are below it.
        const auto helpers = e2e::liveChildren();
        ASSERT_EQ (helpers.size(), 1u);
        ASSERT_EQ (kill (helpers[0], SIGKILL), 0);

        switch (GetParam())
        {
            case HelperDies::whileIdle:
                // The meters keep changing, so the editor has something to send to the helper it lost.
                playFor (*plugin, 2000);
                break;

            case HelperDies::whileTheHostResizes:
                for (int step = 0; step < 60; ++step)
                {
                    counted.editor->setSize (step % 2 == 0 ? 900 : 600, 900);
                    playFor (*plugin, 30);
                }
                break;

            case HelperDies::asTheHostCloses:
                // The editor has not run since the helper died: it learns of it only as it goes.
                ASSERT_TRUE (waitUntilDead (helpers[0]));
                juce::Thread::sleep (300);
                break;
        }

        if (GetParam() != HelperDies::asTheHostCloses)
        {
            EXPECT_TRUE (e2e::waitForScreen (*counted.editor, shot ("after-helper-died"), e2e::looksLikeTheMessage,
                                             e2e::processTimeoutMs));
            expectHostControlsWork (*plugin);
            e2e::drainPendingMessages();
        }
    }

    e2e::drainPendingMessages();
    e2e::reapExitedChildren(); // the dead helper's WebKit processes, adopted by this process

    {
        e2e::CountedEditor counted (plugin->createEditorIfNeeded());
        ASSERT_NE (counted.editor, nullptr);
        e2e::HostWindow window (*counted.editor);
        EXPECT_TRUE (e2e::waitForThePage (*counted.editor, shot ("reopened-after-helper-died")));
        expectHostControlsWork (*plugin);
        playFor (*plugin, 300);
        e2e::drainPendingMessages();
    }

    EXPECT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, e2e::processTimeoutMs))
        << e2e::countLiveDescendants() << " processes left after closing the editor";
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Moments, Vst3HelperDies,
                          testing::Values (HelperDies::whileIdle, HelperDies::whileTheHostResizes,
                                           HelperDies::asTheHostCloses),
                          nameOf);

// Run by noexec-temp.sh, which gives this program a temporary folder that refuses to run programs.
TEST (Vst3WebView, DISABLED_PageShowsWhereTheTemporaryFolderRefusesPrograms)
{
    auto plugin = e2e::preparedPlugin();
    ASSERT_NE (plugin, nullptr);
    e2e::CountedEditor counted (plugin->createEditorIfNeeded());
    ASSERT_NE (counted.editor, nullptr);
    e2e::HostWindow window (*counted.editor);
    EXPECT_TRUE (e2e::waitForThePage (*counted.editor, "vst3-noexec-temporary-folder.png"));

    // The helper runs from the user's cache folder, under the product's name, and its file is gone
    // once it runs.
    const auto* cacheHome = std::getenv ("XDG_CACHE_HOME");
    ASSERT_NE (cacheHome, nullptr);
    const auto cacheFolder = juce::File (cacheHome).getChildFile ("Tambla Vovuz");
    const auto helpers = e2e::liveChildren();
    ASSERT_EQ (helpers.size(), 1u);
    const auto helperProgram = juce::File ("/proc/" + juce::String (helpers[0]) + "/exe").getLinkedTarget();
    EXPECT_TRUE (helperProgram.isAChildOf (cacheFolder)) << helperProgram.getFullPathName();
    EXPECT_EQ (cacheFolder.getNumberOfChildFiles (juce::File::findFiles), 0) << cacheFolder.getFullPathName();

    expectHostControlsWork (*plugin);
    e2e::drainPendingMessages();
}

// Run by host-killed.sh: shows the page, writes the processes it started to the file named by
// TAMBLA_E2E_PID_FILE, and plays on until it is killed.
TEST (Vst3WebView, DISABLED_PlaysWithThePageOpenUntilKilled)
{
    const auto* pidFile = std::getenv ("TAMBLA_E2E_PID_FILE");
    ASSERT_NE (pidFile, nullptr);

    auto plugin = e2e::preparedPlugin();
    ASSERT_NE (plugin, nullptr);
    e2e::CountedEditor counted (plugin->createEditorIfNeeded());
    ASSERT_NE (counted.editor, nullptr);
    e2e::HostWindow window (*counted.editor);
    ASSERT_TRUE (e2e::waitForThePage (*counted.editor, "vst3-before-host-killed.png"));

    juce::StringArray pids;

    for (auto pid : e2e::liveDescendants())
        pids.add (juce::String (pid));

    juce::File (pidFile).replaceWithText (pids.joinIntoString ("\n") + "\n");

    for (;;)
        playFor (*plugin, 1000);
}
