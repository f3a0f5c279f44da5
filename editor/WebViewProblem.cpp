/*
 * Turns the web view's native state into the message the editor paints in place of the page: empty
 * while it runs, otherwise the cause, what to do, and a closing note that the effect still works.
 */
#include "editor/WebViewProblem.h"

juce::String describeWebViewProblem (juce::WebBrowserComponent::NativeViewState state)
{
    using State = juce::WebBrowserComponent::NativeViewState;
    const juce::String stillWorks =
        "The effect keeps working, and the host's own controls still reach every parameter.";

    switch (state)
    {
        case State::running:
            return {};

        case State::unavailable:
            return "The interface needs WebKitGTK 4.1, which could not be found on this computer.\n"
                   "Install the runtime package that provides it (libwebkit2gtk-4.1-0 on Debian and Ubuntu, "
                   "webkit2gtk4.1 on Fedora), then close this window and open it again.\n" +
                   stillWorks;

        case State::failedToStart:
            return "The interface could not start.\nClose this window and open it again to try again.\n" + stillWorks;

        case State::ended:
            return "The interface stopped.\nClose this window and open it again to restart it.\n" + stillWorks;
    }

    // Reached only for a state value outside the four named cases.
    return {};
}
