// The framework's X11 access, for this file only: its headers bring Xlib's macros with them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/WindowVisibility.h"

bool canBeSeenOnScreen (const juce::Component& component)
{
    if (!component.isShowing())
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (peer == nullptr || display == nullptr)
        return false;

    // Viewable: mapped, and so is every parent up to the root. A host's window above this one may be
    // gone already, so the query must survive an error.
    const auto window = (::Window) peer->getNativeHandle();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::XWindowSystemUtilities::ScopedXErrorTrap trap (display);
    XWindowAttributes attributes{};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) != 0 && !trap.sync() &&
           attributes.map_state == IsViewable;
#else
    return true;
#endif
}
