// Runs the preset and link tests with HOME and the XDG folders in a fresh temporary folder, so that
// no test ever reads or writes the real user's Documents or trash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <juce_core/juce_core.h>

int main (int argc, char** argv)
{
    char home[] = "/tmp/tambla-preset-tests-XXXXXX";

    if (mkdtemp (home) == nullptr)
        return 1;

    const std::string root (home);
    setenv ("HOME", root.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);

    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    juce::File (root).deleteRecursively();
    return result;
}
