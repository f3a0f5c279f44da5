#pragma once

// A connection of the test's own to the display: real key presses and clicks through the X test
// extension, the keyboard focus, and the keys and focus changes that reach chosen windows. No X
// types here, so that the framework's headers and Xlib's never meet in one file.

#include <memory>
#include <string>
#include <vector>

namespace e2e
{
class XInput
{
public:
    XInput();
    ~XInput();

    /** False when the display or the X test extension is missing. */
    bool isReady() const;

    // Real input, as a user's: screen coordinates, key symbols by name ("space", "H", "BackSpace").
    void moveTo (int x, int y);
    void press (int button = 1);
    void release (int button = 1);
    void tapKey (const std::string& keysym);

    /** The screen's pixels inside the rectangle (cut to the screen), row by row as 0xRRGGBB, and the
        width and height they cover; empty where nothing could be read. */
    struct Pixels
    {
        int width = 0, height = 0;
        std::vector<unsigned int> rgb;
    };

    Pixels screenPixels (int x, int y, int width, int height) const;

    /** The child of `parent` under the screen point, or 0. */
    unsigned long childAt (unsigned long parent, int x, int y) const;

    unsigned long focus() const;
    void setFocus (unsigned long window);

    /** The X server's present time (the clock that stamps every input event). */
    unsigned long serverTime();

    /** Sends an XEmbed message to `window` as an embedded client does, stamped with `time`, and waits
        until the server has passed it on. */
    void sendXEmbedMessage (unsigned long window, unsigned long time, long message);

    // A window of this connection's own, as another program's: an XEmbed client, say.
    /** A new unmapped top-level window that speaks XEmbed, its XEMBED_MAPPED flag as given. */
    unsigned long createXEmbedClient (bool mappedFlag);
    /** Sets or clears the XEMBED_MAPPED flag of a window made by createXEmbedClient; sends nothing yet. */
    void setXEmbedMappedFlag (unsigned long window, bool mapped);
    void unmap (unsigned long window);                         // sends nothing yet
    void resize (unsigned long window, int width, int height); // sends nothing yet
    void destroy (unsigned long window);
    /** Sends what is queued and waits until the server has dealt with it. */
    void sync();
    /** True while the window is mapped (whether or not its parents are). */
    bool isMapped (unsigned long window) const;

    /** Records the keys pressed on `window` and the focus moving to and from the window itself. */
    void watch (unsigned long window);

    struct Seen
    {
        unsigned long window = 0;
        std::string what; // a key symbol's name, or "FocusIn" / "FocusOut"
    };

    /** What the watched windows received since the last call. */
    std::vector<Seen> takeSeen();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace e2e
