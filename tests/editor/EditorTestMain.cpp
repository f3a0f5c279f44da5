// Runs the editor tests with HOME in a fresh temporary folder (the settings file, the presets folder and
// the web view profile all hang off it) and with the framework's message manager in place.
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    const TemporaryHome home ("tambla-editor-tests");
    if (!home.isValid())
        return 1;

    const juce::ScopedJuceInitialiser_GUI framework;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
