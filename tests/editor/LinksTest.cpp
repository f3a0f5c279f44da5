#include "editor/Links.h"

#include "targets/Identity.h"

#include <gtest/gtest.h>

namespace
{
juce::String site() { return makerSiteDomain; }

juce::var urlPayload (const juce::var& url)
{
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("url", url);
    return juce::var (payload.release());
}

juce::StringArray launched;

void recordLaunch (const juce::URL& url) { launched.add (url.toString (true)); }

/** Every test here runs with a launcher that records instead of opening anything. */
class LinksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        launched.clear();
        previous = setLinkLauncher (recordLaunch);
    }

    void TearDown() override { setLinkLauncher (previous); }

    LinkLauncher previous = nullptr;
};
} // namespace

TEST_F (LinksTest, LinksToTheMakersSiteOverHttpOrHttpsAreAccepted)
{
    const juce::String accepted[] = {
        "https://" + site() + "/download",
        "https://www." + site() + "/download",
        "https://" + site() + "/download/velvo?from=tambla&v=1.1.4#top",
        "http://" + site() + "/download",
        "https://" + site() + ":8443/download",
        "https://" + site(),
        "https://" + site() + "?q=1",
        "HTTPS://" + site() + "/download", // the scheme's letter case does not matter
    };

    for (const auto& url : accepted)
        EXPECT_TRUE (isOpenableMakerSiteLink (url)) << url;
}

TEST_F (LinksTest, OtherHostsAreRefused)
{
    const juce::String refused[] = {
        "https://" + site().toUpperCase() + "/download",
        "https://shop." + site() + "/download",
        "https://" + site() + ".example/download",
        "https://" + site() + "x/download",
        "https://user@" + site() + "/download",
        "https://www." + site() + ".example/",
        "https://example.org/" + site(),
        "mailto:someone@" + site(),
        " https://" + site() + "/download",
        "",
    };

    for (const auto& url : refused)
        EXPECT_FALSE (isOpenableMakerSiteLink (url)) << url;
}

TEST_F (LinksTest, OnlyHttpAndHttpsSchemesAreHandedOn)
{
    const juce::String refused[] = {
        site() + "/download",
        "javascript://" + site() + "/%0aalert(1)",
        "file://" + site() + "/etc/passwd",
        "ftp://" + site() + "/download",
        "vbscript://" + site() + "/x",
        "httpx://" + site() + "/",
        "https:" + site() + "/download",
        "mailto:" + site(),
    };

    for (const auto& url : refused)
        EXPECT_FALSE (isOpenableMakerSiteLink (url)) << url;
}

TEST_F (LinksTest, AColonAfterTheDomainMustStartAPortNotUserInformation)
{
    EXPECT_TRUE (isOpenableMakerSiteLink ("https://" + site() + ":443/a"));
    EXPECT_TRUE (isOpenableMakerSiteLink ("https://" + site() + ":8080"));
    EXPECT_FALSE (isOpenableMakerSiteLink ("https://" + site() + ":@example.org/"));
    EXPECT_FALSE (isOpenableMakerSiteLink ("https://" + site() + ":80@example.org/"));
    EXPECT_FALSE (isOpenableMakerSiteLink ("https://www." + site() + ":pw@example.org"));
}

TEST_F (LinksTest, OpenUrlLaunchesOnlyAcceptedLinksWithTheirText)
{
    const auto good = "https://" + site() + "/download/velvo?from=tambla#top";

    openUrlFromPage (urlPayload (good));
    openUrlFromPage (urlPayload ("https://example.org/"));
    openUrlFromPage (urlPayload ("file://" + site() + "/etc/passwd"));
    openUrlFromPage (urlPayload (42));
    openUrlFromPage (juce::var (new juce::DynamicObject()));
    openUrlFromPage (juce::var (good)); // not an object: no url
    openUrlFromPage (juce::var());

    EXPECT_EQ (launched, juce::StringArray (good));
}
