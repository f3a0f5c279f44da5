// The framework's handling of X events in this program, where an end-to-end test of the plug-in cannot
// reach its connection: events must never wait in Xlib's queue for unrelated traffic, and an embedded
// window follows its client's wish to be shown whatever order the notifications come in.

// GoogleTest before the framework's X11 access, whose Xlib macros (None among them) it must not see.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "E2ESupport.h"
#include "XInput.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace
{
constexpr int eventTimeoutMs = 5000; // a bound for a failure only: each condition holds at the first loop pass

struct PlainWindow : juce::Component
{
    PlainWindow()
    {
        setOpaque (true);
        setBounds (100, 100, 300, 200);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    ~PlainWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

/** Waits for the server to answer this program's own connection, as any round trip does. */
void roundTripOnTheProgramsConnection()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (display, False);
}

/** A window of this program's on screen, and a connection of another program's. */
class X11Events : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (other.isReady());
        ASSERT_NE (peer, nullptr);
        e2e::runFor (300); // lets the new window settle
        ASSERT_EQ (window.getWidth(), 300);
    }

    e2e::XInput other;
    PlainWindow window;
    juce::ComponentPeer* peer = window.getPeer();
};

TEST_F (X11Events, AnEventThatARoundTripReadIntoXlibsQueueIsHandledWithoutFurtherTraffic)
{

    // While a callback of the message loop runs, another program resizes the window, and the callback
    // makes a round trip (a timer asking the server something, say): Xlib reads the notification into
    // its queue on the way, and the socket has nothing more to tell.
    bool roundTripDone = false;
    juce::MessageManager::callAsync (
        [&]
        {
            other.resize ((unsigned long) peer->getNativeHandle(), 337, 200);
            other.sync();
            roundTripOnTheProgramsConnection();
            roundTripDone = true;
        });

    EXPECT_TRUE (e2e::runUntil ([&] { return roundTripDone && window.getWidth() == 337; }, eventTimeoutMs))
        << "the resize waits in Xlib's queue: the window is " << window.getWidth() << " wide";
}

TEST_F (X11Events, AnEventReadOutsideTheMessageLoopIsHandledBeforeItSleeps)
{
    other.resize ((unsigned long) peer->getNativeHandle(), 341, 200);
    other.sync();
    roundTripOnTheProgramsConnection(); // not from a callback of the loop: straight from here

    EXPECT_TRUE (e2e::runUntil ([&] { return window.getWidth() == 341; }, eventTimeoutMs))
        << "the resize waits in Xlib's queue: the window is " << window.getWidth() << " wide";
}

struct EmbeddingWindow : PlainWindow
{
    explicit EmbeddingWindow (unsigned long client) : embedded (client, false)
    {
        addAndMakeVisible (embedded);
        embedded.setBounds (getLocalBounds());
    }

    juce::XEmbedComponent embedded;
};

TEST (X11Embedding, AnEmbeddedWindowHiddenAndShownAgainAtOnceEndsUpShown)
{
    e2e::XInput client;
    ASSERT_TRUE (client.isReady());

    const auto clientWindow = client.createXEmbedClient (true);
    {
        EmbeddingWindow window (clientWindow);
        ASSERT_TRUE (e2e::runUntil ([&] { return client.isMapped (clientWindow); }, eventTimeoutMs))
            << "the embedder never mapped its client";

        // The client hides (as GTK does: the flag cleared and its window unmapped by itself) and shows
        // again (the flag set; mapping is the embedder's job), all before the embedder looks.
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (round);
            client.setXEmbedMappedFlag (clientWindow, false);
            client.unmap (clientWindow);
            client.setXEmbedMappedFlag (clientWindow, true);
            client.sync();

            EXPECT_TRUE (e2e::runUntil ([&] { return client.isMapped (clientWindow); }, eventTimeoutMs))
                << "a client that wants to be shown stays unmapped";
        }

        // A plain hide still hides.
        client.setXEmbedMappedFlag (clientWindow, false);
        client.sync();
        EXPECT_TRUE (e2e::runUntil ([&] { return !client.isMapped (clientWindow); }, eventTimeoutMs))
            << "a client that asked to be hidden stays mapped";
    }
    client.destroy (clientWindow);
}
} // namespace
