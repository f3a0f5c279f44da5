/*
 * Opens a second Xlib connection of the test's own and uses it for fake input through the X test
 * extension, screen reads, focus queries, an XEmbed client window, and the keys and focus events
 * of watched windows. Every call goes through the Display held in Impl, which is null when no
 * display could be opened; isReady tells callers whether the rest can be used. Calls that inject
 * input or send a message end in XSync, so the server has acted before they return, while unmap,
 * resize and setXEmbedMappedFlag only queue requests until sync or another synchronising call.
 * serverTime takes only its clock window's notifications from the shared queue, and takeSeen reads
 * and drops everything else queued.
 */
#include "XInput.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace e2e
{
// Hidden behind the header so that no Xlib type reaches files that include the framework's
// headers.
struct XInput::Impl
{
    // Opened as the object is built; stays null without a reachable display, and then isReady is
    // false.
    Display* display = XOpenDisplay (nullptr);
    bool testExtension = false;
    // Zero until the first serverTime call creates it.
    Window clockWindow = 0; // a window of this connection's own whose property changes read the clock
};

XInput::XInput() : impl (std::make_unique<Impl>())
{
    // XTestQueryExtension needs these out-parameters; only its True or False answer is kept.
    int event = 0, error = 0, major = 0, minor = 0;

    if (impl->display != nullptr)
        impl->testExtension = XTestQueryExtension (impl->display, &event, &error, &major, &minor) == True;
}

XInput::~XInput()
{
    // Closing the connection also lets the server free the windows this connection created, such
    // as clients left undestroyed.
    if (impl->display != nullptr)
        XCloseDisplay (impl->display);
}

bool XInput::isReady() const { return impl->display != nullptr && impl->testExtension; }

XInput::Pixels XInput::screenPixels (int x, int y, int width, int height) const
{
    Pixels pixels;
    auto* display = impl->display;

    if (display == nullptr)
        return pixels;

    // Outside the screen the server answers with an error, which would end the process.
    const auto screen = DefaultScreen (display);
    // Clamping keeps XGetImage inside the root window. For example, a 300-wide request at x 1800
    // on a 1920-wide screen is cut to 120 columns.
    x = std::max (x, 0);
    y = std::max (y, 0);
    width = std::min (width, DisplayWidth (display, screen) - x);
    height = std::min (height, DisplayHeight (display, screen) - y);

    if (width <= 0 || height <= 0)
        return pixels;

    auto* image = XGetImage (display, RootWindow (display, screen), x, y, (unsigned int) width, (unsigned int) height,
                             AllPlanes, ZPixmap);

    if (image == nullptr)
        return pixels;

    pixels.width = width;
    pixels.height = height;
    // One entry per pixel, pushed row by row, so the entry for (column, row) sits at row * width +
    // column.
    pixels.rgb.reserve ((size_t) (width * height));

    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.rgb.push_back ((unsigned int) XGetPixel (image, column, row) & 0xffffffu);

    XDestroyImage (image);
    return pixels;
}

void XInput::moveTo (int x, int y)
{
    // Screen -1 asks XTest for the pointer's current screen; CurrentTime sends the motion with no
    // delay.
    XTestFakeMotionEvent (impl->display, -1, x, y, CurrentTime);
    XSync (impl->display, False);
}

void XInput::press (int button)
{
    XTestFakeButtonEvent (impl->display, (unsigned int) button, True, CurrentTime);
    XSync (impl->display, False);
}

void XInput::release (int button)
{
    XTestFakeButtonEvent (impl->display, (unsigned int) button, False, CurrentTime);
    XSync (impl->display, False);
}

void XInput::tapKey (const std::string& keysym)
{
    const auto sym = XStringToKeysym (keysym.c_str());
    const auto code = XKeysymToKeycode (impl->display, sym);

    if (sym == NoSymbol || code == 0)
        return;

    // A symbol on the key's shifted level is typed with Shift held, as a user types it.
    const auto shift = XkbKeycodeToKeysym (impl->display, code, 0, 0) != sym;
    const auto shiftCode = XKeysymToKeycode (impl->display, XK_Shift_L);

    if (shift)
        XTestFakeKeyEvent (impl->display, shiftCode, True, CurrentTime);

    XTestFakeKeyEvent (impl->display, code, True, CurrentTime);
    XTestFakeKeyEvent (impl->display, code, False, CurrentTime);

    if (shift)
        XTestFakeKeyEvent (impl->display, shiftCode, False, CurrentTime);

    XSync (impl->display, False);
}

unsigned long XInput::childAt (unsigned long parent, int x, int y) const
{
    const auto root = DefaultRootWindow (impl->display);
    int localX = 0, localY = 0;
    Window child = 0;
    // Translating from the root into `parent` yields the child of `parent` that contains the
    // point, or 0 over none.
    XTranslateCoordinates (impl->display, root, (Window) parent, x, y, &localX, &localY, &child);
    return child;
}

unsigned long XInput::focus() const
{
    Window window = 0;
    int revert = 0;
    XGetInputFocus (impl->display, &window, &revert);
    return window;
}

void XInput::setFocus (unsigned long window)
{
    XSetInputFocus (impl->display, (Window) window, RevertToParent, CurrentTime);
    XSync (impl->display, False);
}

unsigned long XInput::serverTime()
{
    auto* display = impl->display;
    const auto stamp = XInternAtom (display, "TAMBLA_TEST_CLOCK", False);

    if (impl->clockWindow == 0)
    {
        // An unmapped 1x1 InputOnly window selecting only property changes, so its notifications
        // come to this connection alone.
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        impl->clockWindow = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, CopyFromParent,
                                           InputOnly, CopyFromParent, CWEventMask, &attributes);
    }

    // An empty append still notifies, and the notification carries the server's time.
    XChangeProperty (display, impl->clockWindow, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    // Waiting for the server puts the notification in Xlib's queue before the check below.
    XSync (display, False);

    unsigned long time = 0;
    XEvent event;

    // Every queued notification for the clock window is taken so none is left for a later call;
    // the last one's time is returned, or 0 when none arrived.
    while (XCheckTypedWindowEvent (display, impl->clockWindow, PropertyNotify, &event))
        time = event.xproperty.time;

    return time;
}

void XInput::sendXEmbedMessage (unsigned long window, unsigned long time, long message)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window;
    event.xclient.message_type = XInternAtom (impl->display, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) time;
    event.xclient.data.l[1] = message;
    // With no propagation and an empty mask the event goes to the client that created `window`.
    XSendEvent (impl->display, (Window) window, False, NoEventMask, &event);
    XSync (impl->display, False);
}

unsigned long XInput::createXEmbedClient (bool mappedFlag)
{
    auto* display = impl->display;
    // A 200 by 150 child of the root at 0,0 with no border, left unmapped; mapping is left to an
    // embedder.
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 150, 0, 0, 0x336699);
    setXEmbedMappedFlag (window, mappedFlag);
    // The flag must be on the server before an embedder reads the window's properties.
    sync();
    return window;
}

void XInput::setXEmbedMappedFlag (unsigned long window, bool mapped)
{
    const auto info = XInternAtom (impl->display, "_XEMBED_INFO", False);
    const long versionAndFlags[]{0, mapped ? 1 : 0}; // protocol version 0, XEMBED_MAPPED
    // Format 32 makes Xlib read the data as longs, hence the long array; replacing keeps exactly
    // two items.
    XChangeProperty (impl->display, (Window) window, info, info, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (versionAndFlags), 2);
}

void XInput::unmap (unsigned long window) { XUnmapWindow (impl->display, (Window) window); }

void XInput::resize (unsigned long window, int width, int height)
{
    XResizeWindow (impl->display, (Window) window, (unsigned int) width, (unsigned int) height);
}

void XInput::destroy (unsigned long window)
{
    XDestroyWindow (impl->display, (Window) window);
    sync();
}

void XInput::sync() { XSync (impl->display, False); }

bool XInput::isMapped (unsigned long window) const
{
    XWindowAttributes attributes{};
    // A window counts as mapped while its state is viewable or unviewable, that is, mapped even
    // under an unmapped parent.
    return XGetWindowAttributes (impl->display, (Window) window, &attributes) != 0 &&
           attributes.map_state != IsUnmapped;
}

void XInput::watch (unsigned long window)
{
    // Other clients' selections on the window stay as they are: key events go to every client that
    // selected them.
    XSelectInput (impl->display, (Window) window, KeyPressMask | FocusChangeMask);
    XSync (impl->display, False);
}

std::vector<XInput::Seen> XInput::takeSeen()
{
    std::vector<Seen> seen;

    // XPending flushes and counts what is queued; the loop empties the queue, and any event type
    // other than those below is dropped.
    while (XPending (impl->display) > 0)
    {
        XEvent event;
        XNextEvent (impl->display, &event);

        if (event.type == KeyPress)
        {
            // Index 0 gives the key's unshifted symbol, so a shifted "H" is recorded as "h".
            const auto sym = XLookupKeysym (&event.xkey, 0);
            const auto* name = XKeysymToString (sym);
            seen.push_back ({event.xkey.window, name != nullptr ? name : "?"});
        }
        else if (event.type == FocusIn || event.type == FocusOut)
        {
            // Only the window itself gaining or losing the focus: not the focus passing between
            // windows inside it or around it, nor the grabbing and releasing of the keyboard. A focus
            // change made while another program holds a grab (a web view's open list, say) is real.
            const auto detail = event.xfocus.detail;
            const auto itself = detail == NotifyAncestor || detail == NotifyInferior || detail == NotifyNonlinear;
            const auto mode = event.xfocus.mode;

            if (itself && (mode == NotifyNormal || mode == NotifyWhileGrabbed))
                seen.push_back ({event.xfocus.window, event.type == FocusIn ? "FocusIn" : "FocusOut"});
        }
    }

    return seen;
}
} // namespace e2e
