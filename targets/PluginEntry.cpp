#include "engine/TamblaAudioProcessor.h"

// The framework's creation hook, called by the VST3 client and the standalone wrapper.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamblaAudioProcessor();
}
