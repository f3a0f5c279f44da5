#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// JUCE is initialised for the whole run; the VST3 host calls (state, parameter texts) belong on the
// message thread, which is this one.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
