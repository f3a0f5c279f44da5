// The web view settings and the resource provider that serves the embedded page.
#include "web/PageHtml.h"
#include "web/WebViewOptions.h"

#include <gtest/gtest.h>

namespace
{
// Reads the page's source file from disk so the embedded bytes can be compared with it. If the
// file can't be read, the block stays empty and the size assertion in the first test fails.
juce::MemoryBlock pageSourceBytes()
{
    juce::MemoryBlock bytes;
    juce::File (TAMBLA_PAGE_SOURCE).loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock bytesOf (const juce::WebBrowserComponent::Resource& resource)
{
    // Copies the resource's byte vector into a MemoryBlock so that operator== can compare it with
    // the file's bytes.
    return {resource.data.data(), resource.data.size()};
}
} // namespace

TEST (ServeResource, RootAndIndexYieldThePageByteForByte)
{
    const auto source = pageSourceBytes();
    ASSERT_EQ (pageHtmlSize, source.getSize());
    // The embedded array ends with a zero byte just past the counted size. The served data must
    // not include it, which the byte-for-byte comparison below confirms.
    EXPECT_EQ (pageHtml[pageHtmlSize], 0);

    // The empty path and the bare name without a leading slash are accepted, as well as the two
    // rooted forms.
    for (const auto* path : {"/", "/index.html", "index.html", ""})
    {
        const auto resource = serveResource (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_EQ (resource->mimeType, "text/html") << path;
        EXPECT_TRUE (bytesOf (*resource) == source) << path;
    }
}

TEST (ServeResource, EveryOtherPathYieldsNothing)
{
    // Matching is exact. There is no case folding, no stripping of queries, fragments, trailing
    // slashes or spaces, and no percent-decoding, so each of these near misses must yield nothing.
    for (const auto* path : {"/INDEX.HTML", "/Index.html", "/index.htm", "/index.html?v=2", "/index.html#top",
                             "/index.html/", "/web/index.html", "//index.html", "/favicon.ico", "/ index.html",
                             "/index.html ", "/style.css", "/..", "/%69ndex.html"})
        EXPECT_FALSE (serveResource (path).has_value()) << path;

    // A path of 1 << 20 = 1,048,576 letters after the slash must also be refused rather than
    // failing.
    EXPECT_FALSE (serveResource ("/" + juce::String::repeatedString ("a", 1 << 20)).has_value());
}

TEST (ServeResource, EachAnswerIsAnIndependentCopy)
{
    auto first = serveResource ("/");
    const auto second = serveResource ("/");
    ASSERT_TRUE (first.has_value() && second.has_value());
    ASSERT_FALSE (first->data.empty());

    // Changing the first answer's bytes must leave the second answer and the embedded page
    // untouched, so each call hands back its own buffer.
    first->data[0] = std::byte{'X'};
    EXPECT_NE (first->data, second->data);
    EXPECT_EQ ((char) second->data[0], (char) pageHtml[0]);
    EXPECT_TRUE (bytesOf (*second) == pageSourceBytes());
}

TEST (BrowserOptions, SettingsAreAsTheProductNeedsThem)
{
    using Options = juce::WebBrowserComponent::Options;
    const auto options = makeBrowserOptions();
    const auto webView2 = options.getWinWebView2BackendOptions();
    const auto expectedFolder =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Tambla Vovuz/WebView");

    EXPECT_EQ (options.getBackend(), Options::Backend::webview2);
    // Both the WebView2 and the WebKitGTK backends get the same WebView folder, under the
    // application folder in the home directory.
    EXPECT_EQ (webView2.getUserDataFolder(), expectedFolder);
    // On Linux too: else WebKit names its folders after the plug-in's temporary helper file.
    EXPECT_EQ (options.getLinuxWebKitGTKOptions().getUserDataFolder(), expectedFolder);
    EXPECT_EQ (webView2.getBackgroundColour(), juce::Colour (0xff0e061c));
    EXPECT_TRUE (webView2.getIsStatusBarDisabled());
    EXPECT_FALSE (webView2.getIsBuiltInErrorPageDisabled());
    // An empty File means no custom WebView2 DLL location is set.
    EXPECT_EQ (webView2.getDLLLocation(), juce::File());
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    EXPECT_TRUE (options.keepsPageLoadedWhenBrowserIsHidden());
    EXPECT_TRUE (options.getUserAgent().isEmpty());
    EXPECT_TRUE (options.getEventListeners().empty());
    EXPECT_TRUE (options.getNativeFunctions().empty());
    EXPECT_TRUE (options.getUserScripts().isEmpty());
    EXPECT_TRUE (options.getInitialisationData().empty());
    // The options come back with no resource provider and no allowed origin, so makeBrowserOptions
    // does not itself wire in serveResource.
    EXPECT_EQ (options.getResourceProvider(), nullptr);
    EXPECT_FALSE (options.getAllowedOrigin().has_value());
}

TEST (BrowserOptions, TwoCallsAgreeAndCreateNoFolder)
{
    const auto appFolder =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Tambla Vovuz");
    // Deleting the application folder first means that any folder the two calls create will show
    // up in the final check.
    appFolder.deleteRecursively();

    const auto a = makeBrowserOptions();
    const auto b = makeBrowserOptions();

    EXPECT_EQ (a.getBackend(), b.getBackend());
    EXPECT_EQ (a.getWinWebView2BackendOptions().getUserDataFolder(),
               b.getWinWebView2BackendOptions().getUserDataFolder());
    EXPECT_EQ (a.getLinuxWebKitGTKOptions().getUserDataFolder(), b.getLinuxWebKitGTKOptions().getUserDataFolder());
    EXPECT_EQ (a.getWinWebView2BackendOptions().getBackgroundColour(),
               b.getWinWebView2BackendOptions().getBackgroundColour());
    EXPECT_EQ (a.getWinWebView2BackendOptions().getIsStatusBarDisabled(),
               b.getWinWebView2BackendOptions().getIsStatusBarDisabled());
    EXPECT_EQ (a.getNativeIntegrationsEnabled(), b.getNativeIntegrationsEnabled());
    EXPECT_EQ (a.keepsPageLoadedWhenBrowserIsHidden(), b.keepsPageLoadedWhenBrowserIsHidden());

    // Building the options only names the folder; nothing is made on disk.
    EXPECT_FALSE (appFolder.exists());
}
