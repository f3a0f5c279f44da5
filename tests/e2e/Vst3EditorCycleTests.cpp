// The built VST3 bundle as a host sees it: its editor opened on a window, resized, closed and opened
// again many times. Nothing may crash, every editor must go, and every web view process with it.

#include "E2ESupport.h"
#include "Vst3HostSupport.h"
#include "XInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace
{
using e2e::CountedEditor;
using e2e::liveEditors;
using e2e::processSomeBlocks;

constexpr int cycles = 20;

TEST (Vst3Editor, OpensResizesAndClosesManyTimesWithoutLeavingAnythingBehind)
{
    e2e::adoptOrphanedDescendants();
    e2e::reapExitedChildren();
    ASSERT_EQ (e2e::countLiveDescendants(), 0) << "this test must start without child processes";

    auto plugin = e2e::preparedPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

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
            ASSERT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() > 0; }, e2e::processTimeoutMs))
                << "the editor started no web view";

            const auto initial = editor->getBounds();
            EXPECT_GE (initial.getWidth(), 450);
            EXPECT_LE (initial.getWidth(), 1350);

            if (cycle == 0) // once: the window really shows the page
            {
                EXPECT_TRUE (e2e::waitForThePage (*editor, "vst3-editor.png"));
                // The page's first height report changes the window's aspect: let it arrive before the
                // host starts resizing.
                EXPECT_TRUE (e2e::waitUntilSizeSettles (*editor, 1000, e2e::pageTimeoutMs));
            }

            processSomeBlocks (*plugin);

            // The host resizes the window; the plug-in keeps its limits and the page's aspect ratio. The
            // page reports its height on its own schedule (a busy machine delays it), so the aspect may
            // change once, to the new page height's, at any point: never to what the host asked for.
            const auto aspectNow = [&] { return (double) editor->getHeight() / editor->getWidth(); };
            const auto aspectBefore = aspectNow();
            std::vector<double> aspects;
            juce::String sizes;

            for (const auto& request : {juce::Point<int>{900, 900}, {3000, 3000}, {200, 200}, {750, 500}})
            {
                editor->setSize (request.x, request.y);
                e2e::runFor (30);
                const auto w = editor->getWidth(), h = editor->getHeight();
                EXPECT_GE (w, 450) << request.x;
                EXPECT_LE (w, 1350) << request.x;
                aspects.push_back (aspectNow());
                sizes << w << " x " << h << "; ";
            }

            const auto near = [] (double a, double b) { return std::abs (a - b) <= 0.02; };
            const auto firstChanged =
                std::find_if (aspects.begin(), aspects.end(), [&] (double a) { return !near (a, aspectBefore); });
            EXPECT_TRUE (std::all_of (firstChanged, aspects.end(), [&] (double a) { return near (a, aspects.back()); }))
                << "aspect " << aspectBefore << " before; sizes " << sizes;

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
        EXPECT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, e2e::processTimeoutMs))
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

/** What a short command prints; the message loop runs meanwhile, so the windows can answer. */
juce::String commandOutput (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    e2e::runUntil ([&] { return !process.isRunning(); }, 10000);
    return process.readAllProcessOutput();
}

/** The web view's window below `top`: it carries an XEmbed record and belongs to another process (the
    framework marks the windows of this one, and the plug-in's, with both too). */
juce::String embeddedWebView (juce::uint64 top)
{
    const auto tree = commandOutput ({"xwininfo", "-tree", "-id", juce::String (top)});

    for (const auto& line : juce::StringArray::fromLines (tree))
    {
        const auto window = line.trim().upToFirstOccurrenceOf (" ", false, false);

        if (!window.startsWith ("0x") || !commandOutput ({"xprop", "-id", window, "_XEMBED_INFO"}).contains (" = "))
            continue;

        const auto owner =
            commandOutput ({"xprop", "-id", window, "_NET_WM_PID"}).fromFirstOccurrenceOf (" = ", false, false).trim();

        if (owner.isNotEmpty() && owner.getIntValue() != (int) getpid())
            return window;
    }

    return {};
}

/** "IsViewable", "IsUnMapped" or "IsUnviewable". */
juce::String mapState (const juce::String& window)
{
    return commandOutput ({"xwininfo", "-id", window})
        .fromFirstOccurrenceOf ("Map State:", false, false)
        .upToFirstOccurrenceOf ("\n", false, false)
        .trim();
}

// Hosts close a plug-in's window by hiding it and keep the editor. The web view's own window, which
// tells the web view whether anybody sees its page, follows: unmapped while the host's window is, and
// the page on screen again once it is shown.
TEST (Vst3Editor, PageIsHiddenWhileTheHostHidesTheWindow)
{
    auto plugin = e2e::preparedPlugin();
    ASSERT_NE (plugin, nullptr);

    {
        CountedEditor counted (plugin->createEditorIfNeeded());
        ASSERT_NE (counted.editor, nullptr);
        e2e::HostWindow window (*counted.editor);
        ASSERT_TRUE (e2e::waitForThePage (*counted.editor, "vst3-before-hiding.png"));

        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto web = embeddedWebView ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle());
        ASSERT_TRUE (web.isNotEmpty()) << "no web view window below the host's window";
        EXPECT_EQ (mapState (web), "IsViewable");

        peer->setVisible (false);
        EXPECT_TRUE (e2e::runUntil ([&] { return mapState (web) == "IsUnMapped"; }, 10000))
            << "the web view's window stays " << mapState (web) << " in a hidden window";

        processSomeBlocks (*plugin);
        peer->setVisible (true);
        EXPECT_TRUE (e2e::runUntil ([&] { return mapState (web) == "IsViewable"; }, 10000))
            << "the web view's window stays " << mapState (web) << " in a window shown again";
        EXPECT_TRUE (e2e::waitForThePage (*counted.editor, "vst3-shown-again.png"));
        e2e::drainPendingMessages();
    }

    EXPECT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, e2e::processTimeoutMs));
    plugin->releaseResources();
}

/** CPU time used so far by this process and every process below it, in seconds. */
double treeCpuSeconds()
{
    auto pids = e2e::liveDescendants();
    pids.push_back ((int) getpid());
    double ticks = 0.0;

    for (auto pid : pids)
    {
        const auto fields = e2e::statFields (pid);

        if (fields.size() > 12)
            ticks += fields[11].getDoubleValue() + fields[12].getDoubleValue(); // utime, stime
    }

    return ticks / (double) sysconf (_SC_CLK_TCK);
}

// Not a test (bench/hidden-editor.sh runs it): the host moves a parameter every second while the editor
// is in the state that TAMBLA_BENCH_EDITOR names ("none", "hidden" or "shown"; "window": the host's
// window hidden with no editor in it), and the CPU of the
// whole process tree is printed for windows of TAMBLA_BENCH_SECONDS after the page has shown.
TEST (Vst3Bench, DISABLED_HostMovesAParameterEverySecond)
{
    const auto mode = juce::SystemStats::getEnvironmentVariable ("TAMBLA_BENCH_EDITOR", "hidden");
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("TAMBLA_BENCH_SECONDS", "30").getIntValue();
    const auto windows = juce::SystemStats::getEnvironmentVariable ("TAMBLA_BENCH_WINDOWS", "3").getIntValue();

    auto plugin = e2e::preparedPlugin();
    ASSERT_NE (plugin, nullptr);
    auto* mix = plugin->getParameters()[7];
    ASSERT_NE (mix, nullptr);

    std::unique_ptr<CountedEditor> counted;
    std::unique_ptr<e2e::HostWindow> window;
    juce::Component empty;
    std::unique_ptr<juce::DocumentWindow> emptyWindow;

    if (mode == "window") // the host's own hidden window, with no editor in it
    {
        empty.setSize (728, 787);
        emptyWindow = std::make_unique<juce::DocumentWindow> ("e2e host", juce::Colours::black, 0, true);
        emptyWindow->setUsingNativeTitleBar (false);
        emptyWindow->setContentNonOwned (&empty, true);
        emptyWindow->setVisible (true);
        e2e::runFor (1000);
        emptyWindow->getPeer()->setVisible (false);
    }
    else if (mode != "none")
    {
        counted = std::make_unique<CountedEditor> (plugin->createEditorIfNeeded());
        ASSERT_NE (counted->editor, nullptr);
        window = std::make_unique<e2e::HostWindow> (*counted->editor);
        ASSERT_TRUE (e2e::waitForThePage (*counted->editor, "vst3-bench.png"));

        if (mode == "hidden") // closed as hosts close it: unmapped, the editor kept
            window->getPeer()->setVisible (false);
    }

    e2e::runFor (3000);

    for (int w = 0; w < windows; ++w)
    {
        const auto cpu0 = treeCpuSeconds();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();

        for (int s = 0; s < seconds; ++s)
        {
            mix->beginChangeGesture();
            mix->setValueNotifyingHost (s % 2 == 0 ? 0.3f : 0.6f);
            mix->endChangeGesture();
            e2e::runFor (1000);
        }

        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        std::printf ("editor %s: window %d: %.1f%% of one core\n", mode.toRawUTF8(), w + 1,
                     100.0 * (treeCpuSeconds() - cpu0) / elapsed);
        std::fflush (stdout);
    }

    emptyWindow.reset();
    window.reset();
    counted.reset();
    e2e::drainPendingMessages();
    plugin->releaseResources();
}
/** Milliseconds from the host asking the plug-in for its editor until the host's window shows the
    drawn page, the screen read about every 10 ms; -1 when the page did not show. The editor and its
    window are left open in `counted` and `window`. */
double millisecondsToThePage (juce::AudioPluginInstance& plugin, const e2e::XInput& x,
                              std::unique_ptr<CountedEditor>& counted, std::unique_ptr<e2e::HostWindow>& window)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    counted = std::make_unique<CountedEditor> (plugin.createEditorIfNeeded());

    if (counted->editor == nullptr)
        return -1.0;

    window = std::make_unique<e2e::HostWindow> (*counted->editor);
    auto nextLook = start;

    const auto shown = e2e::runUntil (
        [&]
        {
            if (juce::Time::getMillisecondCounterHiRes() < nextLook)
                return false;

            nextLook = juce::Time::getMillisecondCounterHiRes() + 10.0;
            const auto area = counted->editor->getScreenBounds();
            const auto pixels = x.screenPixels (area.getX(), area.getY(), area.getWidth(), area.getHeight());

            if (pixels.rgb.empty())
                return false;

            juce::Image image (juce::Image::RGB, pixels.width, pixels.height, false);
            {
                juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

                for (int row = 0; row < pixels.height; ++row)
                    for (int column = 0; column < pixels.width; ++column)
                        bitmap.setPixelColour (
                            column, row,
                            juce::Colour (0xff000000u | pixels.rgb[(size_t) (row * pixels.width + column)]));
            }
            return e2e::looksLikeThePage (e2e::censusOf (image, image.getBounds()));
        },
        e2e::pageTimeoutMs);

    return shown ? juce::Time::getMillisecondCounterHiRes() - start : -1.0;
}

// Not a test (bench/open-to-page.sh runs it): how long the host's window takes to show the drawn page
// when a new instance's editor opens for the first time, and when it opens again; TAMBLA_BENCH_ROUNDS
// rounds, each with an instance of its own.
TEST (Vst3Bench, DISABLED_TimeFromOpeningTheEditorToTheDrawnPage)
{
    const auto rounds = juce::SystemStats::getEnvironmentVariable ("TAMBLA_BENCH_ROUNDS", "5").getIntValue();
    const e2e::XInput x;
    ASSERT_TRUE (x.isReady());

    for (int round = 1; round <= rounds; ++round)
    {
        auto plugin = e2e::preparedPlugin();
        ASSERT_NE (plugin, nullptr);

        for (const auto* opening : {"first", "again"})
        {
            std::unique_ptr<CountedEditor> counted;
            std::unique_ptr<e2e::HostWindow> window;
            const auto ms = millisecondsToThePage (*plugin, x, counted, window);
            std::printf ("round %d: open %s: %.0f ms\n", round, opening, ms);
            std::fflush (stdout);
            e2e::runFor (500);
            window.reset();
            counted.reset();
            e2e::drainPendingMessages();
            e2e::runFor (500);
        }

        plugin->releaseResources();
        plugin.reset();
        e2e::runFor (500);
    }
}
} // namespace
