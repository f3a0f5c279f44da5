#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/** The page's base colour: the web view's background and the editor's fill, so nothing else shows
    while the page loads or scales. */
inline constexpr juce::uint32 pageBackgroundArgb = 0xff0e061c;

/** The web view's profile folder, where it keeps all it stores (on Linux: its local storage and
    caches): <Application Data>/Tambla Vovuz/WebView. Not created here. */
juce::File getWebViewProfileFolder();

/** The web view settings shared by the plug-in and the standalone program. Creates no folder; the
    editor adds its event listeners and the resource provider. */
juce::WebBrowserComponent::Options makeBrowserOptions();

/** Answers the web view's requests: the page for "/" and "/index.html" (and, having no slash, for
    any path whose remainder is empty), nothing for every other path. Each answer is a fresh copy. */
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);
