/*
 * Keeps the window scale as one attribute of an XML file in the user's application data folder,
 * replaced whole on save; loading falls back to the default when the file or attribute is missing,
 * and limits are applied only by clampWindowScale.
 */
#include "editor/WindowSettings.h"

#include "editor/VarConversions.h"
#include "helpers/FileReplace.h"
#include "targets/Identity.h"

float clampWindowScale (float scale)
{
    // Written as a negated comparison so NaN also fails the test and yields the minimum.
    if (!(scale >= minimumWindowScale))
        return minimumWindowScale;
    return juce::jmin (scale, maximumWindowScale);
}

std::unique_ptr<juce::XmlElement> makeWindowSettingsXml (float scale)
{
    auto xml = std::make_unique<juce::XmlElement> ("TamblaVovuzSettings");
    xml->setAttribute ("windowScale2", (double) scale);
    return xml;
}

juce::String makeWindowSettingsText (float scale) { return makeWindowSettingsXml (scale)->toString(); }

float readWindowScale (const juce::XmlElement* root)
{
    if (root == nullptr || !root->hasAttribute ("windowScale2"))
        return defaultWindowScale;

    // Saturated so a value past the float range becomes infinity rather than an undefined
    // narrowing.
    return toFloatSaturated (root->getStringAttribute ("windowScale2").getDoubleValue());
}

juce::File getSettingsFile()
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (productName);
    folder.createDirectory();
    return folder.getChildFile ("settings.xml");
}

float loadWindowScale()
{
    const auto xml = juce::parseXML (getSettingsFile());
    return readWindowScale (xml.get());
}

void saveWindowScale (float scale)
{
    // Replaced whole: a write cut short leaves the old file as it was.
    replaceFileWholeWithText (getSettingsFile(), makeWindowSettingsText (scale));
}
