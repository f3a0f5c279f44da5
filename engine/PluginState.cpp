#include "engine/TamblaAudioProcessor.h"

void TamblaAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("uiTint", (double) uiTint.load(), nullptr);
    state.setProperty ("uiScale", (double) uiScale.load(), nullptr);
    state.setProperty ("uiNeg", uiNeg.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TamblaAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // The root may differ from our type in letter case only (older saves wrote it in lower case).
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    uiTint.store ((float) (double) tree.getProperty ("uiTint", 0.0));
    uiScale.store ((float) (double) tree.getProperty ("uiScale", 0.0));
    uiNeg.store ((bool) tree.getProperty ("uiNeg", false));

    // A parameter that no child names keeps its value: left alone, the framework would append an empty
    // child for it and so reset it to its default.
    for (const auto& spec : parameterTable)
    {
        if (!tree.getChildWithProperty ("id", spec.id).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", spec.id, nullptr);
            child.setProperty ("value", getParamValue (apvts, spec.id), nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    apvts.replaceState (tree);
}
