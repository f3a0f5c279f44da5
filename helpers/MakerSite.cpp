#include "helpers/MakerSite.h"

#include "targets/Identity.h"

namespace
{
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
