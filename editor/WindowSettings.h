#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The page's design width in pixels at scale 1; the window scale is the width divided by it. */
inline constexpr int designWidth = 750;

/** The page's height at scale 1 until the page measures itself ("fit"). */
inline constexpr int initialBaseHeight = 811;

inline constexpr float minimumWindowScale = 0.6f;
inline constexpr float maximumWindowScale = 1.8f;
inline constexpr float defaultWindowScale = 0.97f;

/** `scale` within 0.6 to 1.8; NaN gives 0.6, like any other value that is not a usable scale. */
float clampWindowScale (float scale);

/** The settings element: TamblaVovuzSettings with windowScale2 = `scale` widened to double. */
std::unique_ptr<juce::XmlElement> makeWindowSettingsXml (float scale);

/** The exact text of settings.xml for `scale`: declaration, empty line, element, each ending in CR LF. */
juce::String makeWindowSettingsText (float scale);

/** The scale a parsed settings file holds: its root's windowScale2 read as a number (not clamped), or
    0.97 when there is no document or no such attribute. */
float readWindowScale (const juce::XmlElement* root);

/** <Application Data>/Tambla Vovuz/settings.xml; creates the folder on every call. */
juce::File getSettingsFile();

/** The scale stored in the settings file, or 0.97. */
float loadWindowScale();

/** Replaces the settings file with one holding `scale`; a failed write is ignored. */
void saveWindowScale (float scale);
