/*
 * Turns the parameter table into the framework's parameter objects, one per row and in table
 * order, and provides the id lookup and the choice name lists. Float rows get a linear range, or a
 * skewed one when their centre is nonzero.
 */
#include "engine/Parameters.h"

#include <cmath>

int findParameterIndex (const juce::String& id)
{
    // Linear scan of the table; the first match wins and an unknown id gives -1.
    for (int i = 0; i < numParameters; ++i)
        if (id == parameterTable[(size_t) i].id)
            return i;
    return -1;
}

juce::StringArray makeSaturationTypeChoices() { return {"Tape", "Tube", "Fuzz"}; }

juce::StringArray makeDivisionChoices() { return {"1/16", "1/8T", "1/8", "1/4T", "1/8D", "1/4", "1/4D", "1/2"}; }

juce::NormalisableRange<float> makeSkewedRange (float min, float max, float centre)
{
    const float ratio = (centre - min) / (max - min);
    // The framework maps a value to proportion^skew, so this solves ratio^skew = 0.5; for time (20
    // to 2000, centre 250), ratio = 230 / 1980 ≈ 0.116 and skew ≈ 0.32.
    const float skew = std::log (0.5f) / std::log (ratio);
    return {min, max, 0.0f, skew, false};
}

juce::ParameterID makeParameterId (const juce::String& id) { return {id, 1}; }

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec)
{
    const auto id = makeParameterId (spec.id);
    switch (spec.kind)
    {
        case ParameterKind::floating:
        {
            const auto range = !juce::exactlyEqual (spec.centre, 0.0f)
                                   ? makeSkewedRange (spec.minimum, spec.maximum, spec.centre)
                                   : juce::NormalisableRange<float> (spec.minimum, spec.maximum);
            return std::make_unique<juce::AudioParameterFloat> (
                id, spec.name, range, spec.defaultValue, juce::AudioParameterFloatAttributes().withLabel (spec.label));
        }
        case ParameterKind::boolean:
            // Any default above 0.5 turns the switch on.
            return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f);
        case ParameterKind::choice:
        {
            // Only "satType" gets the saturation names; every other choice row gets the divisions,
            // and its default is used as an index.
            const auto choices =
                juce::String (spec.id) == "satType" ? makeSaturationTypeChoices() : makeDivisionChoices();
            return std::make_unique<juce::AudioParameterChoice> (id, spec.name, choices, (int) spec.defaultValue);
        }
    }
    return {};
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterTable)
        layout.add (makeParameter (spec));
    return layout;
}
