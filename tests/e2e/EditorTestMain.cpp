// Entry point of the in-process end-to-end tests: the real editor, the real web view and the real
// page on a virtual display.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstring>

// The framework's web view child: on Linux the page runs in a separate process that the framework
// starts from the current executable with this first argument.
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    // Run as a program of its own, as the standalone wrapper does: the web view then starts its child
    // from this executable (above) instead of a helper that loads the plug-in library by name.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    return result;
}
