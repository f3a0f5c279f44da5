#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace UpdateTestSupport
{
void runPendingMessages()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

juce::File stateFile() { return UpdateCheck::getUpdatesFile (UpdateCheck::updateAppName); }

juce::String readStateText()
{
    const auto file = stateFile();
    return file.existsAsFile() ? file.loadFileAsString() : juce::String();
}

void writeStateText (const juce::String& text) { stateFile().replaceWithText (text, false, false, nullptr); }

void removeState() { stateFile().deleteFile(); }
} // namespace UpdateTestSupport

int main (int argc, char** argv)
{
    // The framework finds Application Data under $HOME/.config: never the real user's.
    char folderTemplate[] = "/tmp/tambla-update-tests-XXXXXX";
    const char* home = mkdtemp (folderTemplate);

    if (home == nullptr)
        return 2;

    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
