/*
 * Provides the update tests with helpers that read and write the real state file under a temporary
 * HOME, and a main that sets that HOME first and runs every test while the framework is alive.
 */
#include "UpdateTestSupport.h"

#include "tests/common/TemporaryHome.h"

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
    // Keeps dispatching queued messages on this thread until none is left, so posted callbacks
    // have run before a test looks at their effect.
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
    const TemporaryHome home ("tambla-update-tests");
    if (! home.isValid())
        return 2;

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    return result;
}
