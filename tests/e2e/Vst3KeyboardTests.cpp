// The keyboard of the built VST3 bundle in the two kinds of host found on Linux, with real key
// presses and clicks: (a) a host that lets the plug-in's window take the system's focus and acts on
// the keys that reach its own window; (b) a host that keeps the focus in its own window and passes
// every key to the view first, acting on those declined. Outside a text field the keys are the
// host's (Space for its transport); in the preset dialog's name field they are the page's.

#include "E2ESupport.h"
#include "Vst3HostSupport.h"
#include "XInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int eventTimeoutMs = 10000;

enum class HostKind
{
    letsThePluginTakeTheFocus, // (a)
    keepsTheFocusAndPassesKeys // (b)
};

// Points on the page in the editor's own pixels at its first size (728 wide): measured in the web
// view, and checked here by what they do.
constexpr juce::Point<int> blankCard{110, 300}; // the card beside the big knob, no control under it
constexpr juce::Point<int> timeKnob{364, 278};  // the big Time knob
constexpr juce::Point<int> presetMenu{322, 42};
constexpr juce::Point<int> saveLoadButton{484, 42};
constexpr juce::Point<int> presetNameField{328, 562}; // in the open preset dialog

/** The keys that the host's own components get after the view declined them (kind b). */
struct DeclinedKeys : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        keys.push_back (key);
        return true;
    }

    std::vector<juce::KeyPress> keys;
};

class Vst3Keyboard : public ::testing::TestWithParam<HostKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (x.isReady()) << "no display or no X test extension";

        plugin = e2e::preparedPlugin();
        ASSERT_NE (plugin, nullptr);

        counted = std::make_unique<e2e::CountedEditor> (plugin->createEditorIfNeeded());
        editor = counted->editor.get();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<e2e::HostWindow> (*editor);

        // A screenshot of its own: these tests run side by side.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto shot = juce::String ("vst3-keyboard-") + test->name() + ".png";
        ASSERT_TRUE (e2e::waitForThePage (*editor, shot.replaceCharacter ('/', '-')));
        ASSERT_TRUE (e2e::waitUntilSizeSettles (*editor, 1000, e2e::pageTimeoutMs));
        ASSERT_EQ (editor->getWidth(), 728) << "the points on the page are for the first size";

        // The window that the host gave the plug-in's view: the host's embedding window under the editor.
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto centre = editor->getScreenBounds().getCentre();
        viewParent = x.childAt ((unsigned long) peer->getNativeHandle(), centre.x, centre.y);
        ASSERT_NE (viewParent, 0u);
        x.watch (viewParent);

        if (GetParam() == HostKind::keepsTheFocusAndPassesKeys)
        {
            editor->setWantsKeyboardFocus (true);
            editor->grabKeyboardFocus();
            window->addKeyListener (&declined);
            ASSERT_TRUE (e2e::runUntil ([&] { return editor->hasKeyboardFocus (false); }, eventTimeoutMs));
            hostFocus = x.focus();
            ASSERT_GT (hostFocus, 1u) << "the host's window has no focus of its own";
            x.watch (hostFocus);
        }

        settle();
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->removeKeyListener (&declined);

        e2e::closeEditorAndRemovePlugin (window, counted, plugin);
    }

    bool hostKeepsTheFocus() const { return GetParam() == HostKind::keepsTheFocusAndPassesKeys; }

    /** Runs the message loop until `condition` holds, as the host: collecting what reaches the
        watched windows, and in kind (b) taking the focus back whenever something took it. */
    bool runUntil (const std::function<bool()>& condition, int timeoutMs = eventTimeoutMs)
    {
        return e2e::runUntil (
            [&]
            {
                for (auto& seen : x.takeSeen())
                    events.push_back (seen);

                if (hostKeepsTheFocus() && x.focus() != hostFocus)
                    x.setFocus (hostFocus);

                return condition();
            },
            timeoutMs);
    }

    void settle()
    {
        runUntil ([] { return false; }, 300);
    }

    int count (unsigned long windowId, const std::string& what) const
    {
        int n = 0;

        for (const auto& seen : events)
            n += (seen.window == windowId && seen.what == what) ? 1 : 0;

        return n;
    }

    juce::Point<int> onScreen (juce::Point<int> pointInEditor) const
    {
        return editor->getScreenPosition() + pointInEditor;
    }

    void click (juce::Point<int> pointInEditor)
    {
        const auto p = onScreen (pointInEditor);
        x.moveTo (p.x, p.y);
        settle();
        x.press();
        x.release();
    }

    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        const auto a = onScreen (from), b = onScreen (to);
        x.moveTo (a.x, a.y);
        settle();
        x.press();

        for (int step = 1; step <= 8; ++step)
        {
            x.moveTo (a.x + (b.x - a.x) * step / 8, a.y + (b.y - a.y) * step / 8);
            runUntil ([] { return false; }, 30);
        }

        x.release();
    }

    /** Waits until the plug-in has handed the keyboard to the host's window. */
    bool waitForTheKeyboardToReturn()
    {
        return runUntil ([&] { return count (viewParent, "FocusIn") > 0; });
    }

    /** Waits until the plug-in's window has taken the focus from the host. */
    bool waitForThePluginToTakeTheFocus()
    {
        return runUntil ([&] { return count (hostKeepsTheFocus() ? hostFocus : viewParent, "FocusOut") > 0; });
    }

    void clearSeen()
    {
        runUntil ([] { return true; }, 0);
        events.clear();
        declined.keys.clear();
    }

    /** The keys that the host acted on since the last clearSeen(). */
    std::vector<std::string> keysTheHostGot() const
    {
        std::vector<std::string> keys;

        if (hostKeepsTheFocus())
        {
            for (const auto& key : declined.keys)
                keys.push_back (key == juce::KeyPress::spaceKey ? "space" : key.getTextDescription().toStdString());
        }
        else
        {
            for (const auto& seen : events)
                if (seen.window == viewParent && seen.what != "FocusIn" && seen.what != "FocusOut")
                    keys.push_back (seen.what);
        }

        return keys;
    }

    /** Space, as the user presses it: the host must get it. */
    void expectSpaceReachesTheHost (const char* after)
    {
        SCOPED_TRACE (after);
        settle(); // a user's pause: the web view's process learns a moment later that it lost the focus
        clearSeen();
        x.tapKey ("space");
        EXPECT_TRUE (runUntil ([&] { return keysTheHostGot() == std::vector<std::string>{"space"}; }))
            << "the host did not get Space; it saw: " << describeSeen();
    }

    /** Space, once the page has settled: the host gets it, and nothing on the page changes. */
    void expectSpaceReachesTheHostAndNotThePage (const char* after)
    {
        settle();
        const auto before = parameterValues();
        expectSpaceReachesTheHost (after);
        settle();
        EXPECT_EQ (parameterValues(), before) << "Space changed something on the page after " << after;
    }

    std::string describeSeen() const
    {
        std::string text;

        for (const auto& seen : events)
            text += (seen.window == viewParent ? "host view window " : "host focus window ") + seen.what + "; ";

        for (const auto& key : declined.keys)
            text += "declined " + key.getTextDescription().toStdString() + "; ";

        const auto centre = editor->getScreenBounds().getCentre();
        const auto pluginWindow = x.childAt (viewParent, centre.x, centre.y);
        const auto focus = x.focus();
        text += "focus now on " + std::string (focus == viewParent     ? "the host view window"
                                               : focus == hostFocus    ? "the host focus window"
                                               : focus == pluginWindow ? "the plug-in's window"
                                                                       : "window " + std::to_string (focus));
        text += " (plug-in window " + std::to_string (pluginWindow) + ")";
        return text;
    }

    std::vector<float> parameterValues() const
    {
        std::vector<float> values;

        for (auto* p : plugin->getParameters())
            values.push_back (p->getValue());

        return values;
    }

    e2e::XInput x;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<e2e::CountedEditor> counted;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<e2e::HostWindow> window;
    unsigned long viewParent = 0, hostFocus = 0;
    std::vector<e2e::XInput::Seen> events;
    DeclinedKeys declined;
};

TEST_P (Vst3Keyboard, SpaceReachesTheHostAfterClicksDragsAndPresetChoicesOnThePage)
{
    // A click on the card, away from every control.
    clearSeen();
    click (blankCard);
    ASSERT_TRUE (waitForTheKeyboardToReturn()) << "after a click on the page the host did not get the keyboard back";
    expectSpaceReachesTheHostAndNotThePage ("a click on the page");

    // A drag of the Time knob.
    auto before = parameterValues();
    clearSeen();
    drag (timeKnob, timeKnob - juce::Point<int>{0, 80});
    ASSERT_TRUE (waitForTheKeyboardToReturn()) << "after a knob drag the host did not get the keyboard back";
    ASSERT_TRUE (runUntil ([&] { return parameterValues() != before; })) << "the drag missed the knob";
    expectSpaceReachesTheHostAndNotThePage ("a knob drag");

    // The next entry of the preset menu, chosen in its list (which holds the keyboard while open).
    before = parameterValues();
    clearSeen();
    click (presetMenu);
    settle();
    x.tapKey ("Down");
    settle();
    x.tapKey ("Return");
    ASSERT_TRUE (waitForTheKeyboardToReturn())
        << "after a preset choice the host did not get the keyboard back; it saw: " << describeSeen();
    ASSERT_TRUE (runUntil ([&] { return parameterValues() != before; })) << "no preset was loaded";
    expectSpaceReachesTheHostAndNotThePage ("a preset choice");
}

TEST_P (Vst3Keyboard, AFocusRequestOfThePageThatArrivesAfterTheKeyboardWentBackLeavesSpaceToTheHost)
{
    const auto beforeTheClick = x.serverTime();
    clearSeen();
    click (blankCard);
    ASSERT_TRUE (waitForTheKeyboardToReturn()) << "after a click on the page the host did not get the keyboard back";
    settle();

    // The web view asks for the keyboard at the press of a click, and on a busy machine that request can
    // reach the plug-in after the page has handed the keyboard back for the same click: here it comes
    // to the embedding window inside the plug-in's own (the web view's window is its child), and is
    // handled before Space is pressed.
    const auto centre = editor->getScreenBounds().getCentre();
    const auto pluginWindow = x.childAt (viewParent, centre.x, centre.y);
    const auto embedder = x.childAt (pluginWindow, centre.x, centre.y);
    ASSERT_NE (embedder, 0u) << "no embedding window in the plug-in's window";
    constexpr long xembedRequestFocus = 3;
    x.sendXEmbedMessage (embedder, beforeTheClick, xembedRequestFocus);
    e2e::drainPendingMessages();

    expectSpaceReachesTheHostAndNotThePage ("a late request of the web view for the keyboard");
}

TEST_P (Vst3Keyboard, TypingInThePresetNameStaysInThePageUntilTheDialogCloses)
{
    const auto presets = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .getChildFile ("Tambla Vovuz")
                             .getChildFile ("Presets");
    const auto saved = presets.getChildFile ("Hello tap.tambla");
    ASSERT_FALSE (saved.exists());

    clearSeen();
    click (saveLoadButton);
    ASSERT_TRUE (waitForTheKeyboardToReturn()) << "opening the dialog did not give the keyboard back";

    clearSeen();
    click (presetNameField);
    ASSERT_TRUE (waitForThePluginToTakeTheFocus()) << "a click in the name field did not reach the page";
    settle();

    clearSeen();

    for (const auto* key : {"H", "e", "l", "l", "o", "space", "t", "a", "p", "e", "BackSpace", "Return"})
    {
        x.tapKey (key);
        runUntil ([] { return false; }, 40);
    }

    // Enter saves the field's text: the file's name is the proof of what the field read.
    EXPECT_TRUE (runUntil ([&] { return saved.existsAsFile(); }))
        << "no preset \"Hello tap\"; presets: " << presets.findChildFiles (juce::File::findFiles, false).size();
    settle();
    const auto got = keysTheHostGot();
    EXPECT_TRUE (got.empty()) << "the host got " << got.size() << " of the keys typed, the first "
                              << (got.empty() ? "" : got.front());

    // Escape closes the dialog, and the keyboard is the host's again.
    clearSeen();
    x.tapKey ("Escape");
    ASSERT_TRUE (waitForTheKeyboardToReturn()) << "closing the dialog did not give the keyboard back";
    settle();
    expectSpaceReachesTheHost ("the dialog closed");
}

INSTANTIATE_TEST_SUITE_P (HostKinds, Vst3Keyboard,
                          ::testing::Values (HostKind::letsThePluginTakeTheFocus, HostKind::keepsTheFocusAndPassesKeys),
                          [] (const ::testing::TestParamInfo<HostKind>& info)
                          {
                              return info.param == HostKind::letsThePluginTakeTheFocus
                                         ? "HostLetsThePluginTakeTheFocus"
                                         : "HostKeepsTheFocusAndPassesKeys";
                          });
} // namespace
