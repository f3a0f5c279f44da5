#pragma once

// A window manager of the test's own whose frame goes at the worst moment for a plug-in: it
// destroys the frame around the host's window just before the server would read a request of the
// plug-in's that names the frame. The plug-in reaches the display through a small X protocol proxy
// of this class's (a display number of its own, with the real display's cookie), which reads the
// plug-in's requests before passing them on. No X types here, so that the framework's headers and
// Xlib's never meet in one file.

#include <memory>
#include <string>

namespace e2e
{
class FrameThatGoes
{
public:
    FrameThatGoes();
    ~FrameThatGoes();

    /** Empty when the window manager's connection and the proxy are ready; otherwise what is missing. */
    std::string problem() const;

    /** The proxy's display name (":N"), for the connections that go through it. */
    std::string proxyDisplay() const;

    // As a window manager, on a connection of its own straight to the display:

    /** Puts `window` into a frame inside another frame on the root, as reparenting window managers
        do, and maps everything. The inner frame is the one that goes. */
    void frame (unsigned long window);

    /** Takes `window` out of the frames (back onto the root) and destroys whatever is left of them. */
    void unframe();

    unsigned long innerFrame() const;

    /** Moves the outer frame: every client that watches the root's children gets a ConfigureNotify. */
    void moveFrame();

    void setFocus (unsigned long window); // with RevertToParent, as the framework sets it
    void unmap (unsigned long window);
    void sendXEmbed (unsigned long window, long message);
    void sync();

    /** While held, what the server sends to the proxied connections waits in the proxy (so that the
        server has done everything the test asked before a proxied client sees any of it). */
    void hold();
    void release();

    /** Sends `window` a _NET_WM_PING carrying `token`. The framework answers it once it has handled
        every event before it: answered (token) says whether a proxied client has. */
    void ping (unsigned long window, long token);
    bool answered (long token) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace e2e
