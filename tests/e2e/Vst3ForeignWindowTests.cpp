// The plug-in inside a host that keeps Xlib's default error handler (which ends the process), under
// a window manager whose frame around the host's window goes while the plug-in handles what the
// host and the server tell it: the host hides its window and takes the focus away, the focus moves,
// the frame moves. The frame goes just before the server would read any request of the plug-in's
// that names it (FrameThatGoes), so that such a request fails every time: the host lives only if
// the plug-in asks nothing about another client's window outside an error trap. Each case runs
// many rounds, each with a new frame.

#include "FrameThatGoes.h"
#include "Vst3HostSupport.h"
#include "XInput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace
{
constexpr int rounds = 12;
constexpr int eventTimeoutMs = 10000;
constexpr long xembedFocusIn = 4, xembedFocusOut = 5;

struct Moment
{
    const char* name;
    std::function<void (e2e::FrameThatGoes&, unsigned long hostWindow, unsigned long pluginWindow)> prepare, act;
};

const Moment moments[] = {
    // As a host closes a plug-in's window: it hides the window, whose focus falls back to the frame,
    // and tells the plug-in through XEmbed that the focus has gone.
    {"HostHidesItsWindowAndSendsFocusOut", [] (auto& wm, auto, auto plugin) { wm.setFocus (plugin); },
     [] (auto& wm, auto host, auto plugin)
     {
         wm.unmap (host);
         wm.sendXEmbed (plugin, xembedFocusOut);
     }},
    {"HostHidesItsWindowAndSendsFocusIn", [] (auto& wm, auto, auto plugin) { wm.setFocus (plugin); },
     [] (auto& wm, auto host, auto plugin)
     {
         wm.unmap (host);
         wm.sendXEmbed (plugin, xembedFocusIn);
     }},
    // The system's focus leaves the plug-in's window for the frame.
    {"FocusMovesFromThePluginToTheFrame", [] (auto& wm, auto, auto plugin) { wm.setFocus (plugin); },
     [] (auto& wm, auto, auto) { wm.setFocus (wm.innerFrame()); }},
    // The focus comes to the plug-in's window and is on the frame by the time the plug-in looks.
    {"FocusComesToThePluginAndMovesOnToTheFrame", [] (auto& wm, auto, auto) { wm.setFocus (wm.innerFrame()); },
     [] (auto& wm, auto, auto plugin)
     {
         wm.setFocus (plugin);
         wm.setFocus (wm.innerFrame());
     }},
    // The user moves the host's window: the frame's ConfigureNotify reaches every client.
    {"FrameMoves", [] (auto&, auto, auto) {}, [] (auto& wm, auto, auto) { wm.moveFrame(); }},
};

class Vst3ForeignWindows : public ::testing::TestWithParam<Moment>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (x.isReady()) << "no display";
        ASSERT_EQ (wm.problem(), "");

        // The host's own connection is open before the plug-in's, which goes through the proxy: the
        // plug-in's copy of the framework opens its display from $DISPLAY as the bundle loads.
        juce::Desktop::getInstance().getDisplays();
        const std::string display = std::getenv ("DISPLAY");
        setenv ("DISPLAY", wm.proxyDisplay().c_str(), 1);
        plugin = e2e::preparedPlugin();
        setenv ("DISPLAY", display.c_str(), 1);
        ASSERT_NE (plugin, nullptr);

        counted = std::make_unique<e2e::CountedEditor> (plugin->createEditorIfNeeded());
        editor = counted->editor.get();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<e2e::HostWindow> (*editor);
        ASSERT_TRUE (e2e::waitForThePage (*editor, juce::String ("vst3-foreign-windows-") + GetParam().name + ".png"));

        // The host's top-level window, the host's embedding window under the editor, and the
        // plug-in's window in it.
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        hostWindow = (unsigned long) peer->getNativeHandle();
        const auto centre = editor->getScreenBounds().getCentre();
        const auto viewParent = x.childAt (hostWindow, centre.x, centre.y);
        ASSERT_NE (viewParent, 0u);
        pluginWindow = x.childAt (viewParent, centre.x, centre.y);
        ASSERT_NE (pluginWindow, 0u);
    }

    void TearDown() override
    {
        wm.release();
        wm.unframe();
        e2e::closeEditorAndRemovePlugin (window, counted, plugin);
    }

    /** Runs the host's message loop until the plug-in has handled everything sent to it so far: it
        answers a ping once it has handled every event before it. One ping is enough, as the plug-in
        leaves no event unread in Xlib's queue, even one that a round trip of its own took in. */
    bool pluginHasCaughtUp()
    {
        const auto token = ++lastToken;
        wm.ping (pluginWindow, token);
        return e2e::runUntil ([&] { return wm.answered (token); }, eventTimeoutMs);
    }

    e2e::XInput x;
    e2e::FrameThatGoes wm;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<e2e::CountedEditor> counted;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<e2e::HostWindow> window;
    unsigned long hostWindow = 0, pluginWindow = 0;
    long lastToken = 0x7a5e0000;
};

TEST_P (Vst3ForeignWindows, HostLivesAndThePluginKeepsAnswering)
{
    const auto& moment = GetParam();

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        wm.frame (hostWindow);
        moment.prepare (wm, hostWindow, pluginWindow);
        wm.sync();
        ASSERT_TRUE (pluginHasCaughtUp()) << "the plug-in did not answer in time";

        // The plug-in sees nothing of what happens here until the server has done all of it.
        wm.hold();
        moment.act (wm, hostWindow, pluginWindow);
        wm.sync();
        wm.release();

        ASSERT_TRUE (pluginHasCaughtUp()) << "the plug-in did not answer in time";

        wm.unframe();
        ASSERT_TRUE (pluginHasCaughtUp());
    }
}

INSTANTIATE_TEST_SUITE_P (Moments, Vst3ForeignWindows, ::testing::ValuesIn (moments),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
