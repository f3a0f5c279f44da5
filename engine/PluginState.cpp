#include "engine/TamblaAudioProcessor.h"

// Placeholder until the state block lands.
void TamblaAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void TamblaAudioProcessor::setStateInformation (const void*, int) {}
