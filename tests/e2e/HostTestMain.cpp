// Entry point of the host-side end-to-end tests: a bare plug-in host on a virtual display.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>

#include <dlfcn.h>

namespace
{
/** Prepares Xlib the way plug-in hosts do before any display is opened: safe for use from several
    threads (the plug-in brings its own copy of the framework, whose threads talk to the display
    too), and with an error handler that lets the program go on. Xlib's own handler ends the process
    on any error, such as a request on the web view's window that its process has just destroyed. */
bool prepareXlib()
{
    auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

    if (xlib == nullptr)
        return false;

    using InitThreads = int (*)();
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    auto* initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads"));
    auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler"));

    if (initThreads == nullptr || setErrorHandler == nullptr || initThreads() == 0)
        return false;

    setErrorHandler ([] (void*, void*) { return 0; });
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Like many hosts, keep the default action of SIGPIPE (ending the process), whatever the
    // program that started this one chose: a plug-in must never raise it.
    std::signal (SIGPIPE, SIG_DFL);

    if (!prepareXlib())
        return 1;

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    return result;
}
