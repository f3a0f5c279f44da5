#include "web/WebViewOptions.h"

#include "targets/Identity.h"
#include "web/PageHtml.h"

juce::File getWebViewProfileFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (productName)
        .getChildFile ("WebView");
}

juce::WebBrowserComponent::Options makeBrowserOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    // The WebView2 settings are ignored by the other platforms' back ends.
    const auto webView2 = Options::WinWebView2()
                              .withUserDataFolder (getWebViewProfileFolder())
                              .withBackgroundColour (juce::Colour (pageBackgroundArgb))
                              .withStatusBarDisabled();

    // Without a folder of its own the Linux web view keeps its data in new folders named after the
    // plug-in's temporary helper file on every start, and the page's stored choices are lost.
    const auto webKitGtk = Options::LinuxWebKitGTK().withUserDataFolder (getWebViewProfileFolder());

    return Options()
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (webView2)
        .withLinuxWebKitGTKOptions (webKitGtk)
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden();
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path)
{
    const auto name = path.fromFirstOccurrenceOf ("/", false, false);

    if (name.isNotEmpty() && name != "index.html")
        return std::nullopt;

    const auto* bytes = reinterpret_cast<const std::byte*> (pageHtml);
    return juce::WebBrowserComponent::Resource{std::vector<std::byte> (bytes, bytes + pageHtmlSize), "text/html"};
}
