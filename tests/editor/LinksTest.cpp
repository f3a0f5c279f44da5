#include "editor/Links.h"

#include "targets/Identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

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

namespace
{
/** Children of this process that have exited and were never collected. */
int zombieChildren()
{
    int zombies = 0;

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields =
            juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() >= 2 && fields[0] == "Z" && fields[1].getIntValue() == (int) getpid())
            ++zombies;
    }

    return zombies;
}
} // namespace

TEST_F (LinksTest, TheSystemLauncherGetsTheLinkAndLeavesNoZombie)
{
    // A stand-in for xdg-open, first on the PATH: it records its arguments and exits.
    const auto bin = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("fake-bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = bin.getChildFile ("opened.txt");
    const auto script = bin.getChildFile ("xdg-open");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.getFullPathName() +
                                             ".part'\nmv '" + record.getFullPathName() + ".part' '" +
                                             record.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
    setLinkLauncher (nullptr);

    const auto link = "https://" + site() + "/download?from=tambla";
    openUrlFromPage (urlPayload (link));
    setenv ("PATH", path.toRawUTF8(), 1);

    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (!record.existsAsFile() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (10);

    ASSERT_TRUE (record.existsAsFile()) << "the launcher never ran";
    EXPECT_EQ (record.loadFileAsString(), link + "\n") << "one argument: the link";

    // Whatever the launcher does after that, it must not stay behind as an uncollected child.
    const auto settled = juce::Time::getMillisecondCounter() + 2000;
    while (zombieChildren() > 0 && juce::Time::getMillisecondCounter() < settled)
        juce::Thread::sleep (10);

    EXPECT_EQ (zombieChildren(), 0);
}
