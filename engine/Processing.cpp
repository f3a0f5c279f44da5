#include "engine/TamblaAudioProcessor.h"

// Placeholder until the delay algorithm lands.
float divisionToBeats (int) { return 0.5f; }
float getParamValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return state.getRawParameterValue (id)->load();
}
void TamblaAudioProcessor::prepareToPlay (double, int) {}
void TamblaAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
float TamblaAudioProcessor::saturate (float x) const { return x; }
float TamblaAudioProcessor::readVovuzInterpolated (const std::vector<float>&, float) const { return 0.0f; }
