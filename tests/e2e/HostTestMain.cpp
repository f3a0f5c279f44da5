// Entry point of the host-side end-to-end tests: a bare plug-in host on a virtual display.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>

#include <dlfcn.h>

namespace
{
/** Makes Xlib safe for use from several threads before any display is opened, as hosts on Linux
    do: the plug-in brings its own copy of the framework, which serves its display connection from a
    thread of its own until the host's run loop takes over, while this host's copy uses its display
    on the main thread. Nothing else is prepared: Xlib's default error handler, which ends the
    process on any error, stays in place, as in hosts that have none of their own. */
bool prepareXlibForThreads()
{
    auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

    if (xlib == nullptr)
        return false;

    using InitThreads = int (*)();
    auto* initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads"));
    return initThreads != nullptr && initThreads() != 0;
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Like many hosts, keep the default action of SIGPIPE (ending the process), whatever the
    // program that started this one chose: a plug-in must never raise it.
    std::signal (SIGPIPE, SIG_DFL);

    if (!prepareXlibForThreads())
        return 1;

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    return result;
}
