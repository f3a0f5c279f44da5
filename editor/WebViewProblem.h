#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The short message that the editor shows in place of the page when the web view cannot show it,
    or an empty string while the web view runs. */
juce::String describeWebViewProblem (juce::WebBrowserComponent::NativeViewState state);
