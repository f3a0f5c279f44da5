#include "editor/Links.h"

#include "targets/Identity.h"

namespace
{
void launchInDefaultBrowser (const juce::URL& url)
{
#if JUCE_LINUX || JUCE_BSD
    // The framework runs its Linux launcher through a shell with the address inside double quotes, where
    // "$(...)" in a path would still be expanded; xdg-open gets the address as one plain argument instead.
    juce::ChildProcess process;
    process.start (juce::StringArray{"xdg-open", url.toString (true)}, 0);
#else
    url.launchInDefaultBrowser();
#endif
}

LinkLauncher currentLauncher = launchInDefaultBrowser;

/** A port after the host name, when there is one, is digits only: "site:1@other" names the host "other". */
bool hasOnlyPortAfterDomain (const juce::String& urlText, const juce::String& domain)
{
    const auto afterDomain =
        urlText.fromFirstOccurrenceOf ("://", false, false).trimCharactersAtStart ("/").substring (domain.length());

    if (!afterDomain.startsWithChar (':'))
        return true;

    return afterDomain.substring (1).upToFirstOccurrenceOf ("/", false, false).containsOnly ("0123456789");
}
} // namespace

bool isMakerSiteAddress (const juce::String& url)
{
    const juce::URL address (url);
    const auto domain = address.getDomain();
    const juce::String site (makerSiteDomain);

    if (domain != site && domain != "www." + site)
        return false;

    return hasOnlyPortAfterDomain (address.toString (false), domain);
}

bool isOpenableMakerSiteLink (const juce::String& url)
{
    const auto scheme = juce::URL (url).getScheme();

    // Any other scheme, or none, could reach a handler that opens local files or runs script.
    if (!(scheme.equalsIgnoreCase ("https") || scheme.equalsIgnoreCase ("http")))
        return false;

    return isMakerSiteAddress (url);
}

void openUrlFromPage (const juce::var& payload)
{
    const auto text = payload["url"].toString();

    if (isOpenableMakerSiteLink (text))
        currentLauncher (juce::URL (text));
}

LinkLauncher setLinkLauncher (LinkLauncher launcher)
{
    const auto previous = currentLauncher;
    currentLauncher = launcher != nullptr ? launcher : launchInDefaultBrowser;
    return previous;
}
