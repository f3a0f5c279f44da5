// The standalone program's entry on Linux: the framework's own, after a look for a display. Without one
// the framework's standalone wrapper would run on with no window and not a word, for ever.
#include <juce_events/juce_events.h>

#include "targets/Identity.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
/** Whether the X display named `name` can be opened, asked through the library the framework itself loads
    when it starts. */
bool canOpenDisplay (const char* name)
{
    auto* const library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (library == nullptr)
        return false;

    const auto open = reinterpret_cast<decltype (&XOpenDisplay)> (dlsym (library, "XOpenDisplay"));
    const auto close = reinterpret_cast<decltype (&XCloseDisplay)> (dlsym (library, "XCloseDisplay"));
    auto* const display = open != nullptr && close != nullptr ? open (name) : nullptr;

    if (display != nullptr)
        close (display);

    dlclose (library);
    return display != nullptr;
}

/** Empty when the display named by DISPLAY can be opened; otherwise the line that says why the program
    cannot run. An empty DISPLAY names none: the framework would try ":0.0", a screen of someone else's
    in an SSH session. */
std::string missingDisplayLine()
{
    const char* const name = std::getenv ("DISPLAY");
    const std::string lead = std::string (productName) + " needs a graphical display, and none could be opened ";

    if (name == nullptr || *name == 0)
        return lead + "(DISPLAY is not set).";

    if (!canOpenDisplay (name))
        return lead + "(DISPLAY=" + name + ").";

    return {};
}
} // namespace

int main (int argc, char* argv[])
{
    if (const auto line = missingDisplayLine(); !line.empty())
    {
        std::fprintf (stderr, "%s\n", line.c_str());
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
