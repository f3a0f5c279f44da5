#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** True when the component's window can be seen: the component is showing, its window is not
    minimised, and the X server has the window and all its parents mapped. Hosts hide a plug-in's window
    (on closing it, or with their own window minimised) without telling the plug-in, so only the X
    server knows. */
bool canBeSeenOnScreen (const juce::Component& component);
