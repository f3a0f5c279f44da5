// Runs the editor tests with HOME in a fresh temporary folder (the settings file, the presets folder and
// the web view profile all hang off it) and with the framework's message manager in place.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    char home[] = "/tmp/tambla-editor-tests-XXXXXX";

    if (mkdtemp (home) == nullptr)
        return 1;

    const std::string root (home);
    setenv ("HOME", root.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    juce::File (root).deleteRecursively();
    return result;
}
