#pragma once

#include <juce_core/juce_core.h>

/** The deepest nesting of arrays and objects in the first JSON value of `text` (strings skipped). The
    framework's parser recurses once per level, so text from outside is measured with this first. */
int jsonNestingDepth (const juce::String& text);
