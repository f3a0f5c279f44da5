#include "editor/Links.h"

#include "targets/Identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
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

/** A stand-in for xdg-open, first on the PATH while `launch` runs: it records its arguments (opened.txt)
    and the descriptors it holds open with what they point at (fds.txt), then exits. */
class StandInLauncher
{
public:
    StandInLauncher()
    {
        const auto script = bin.getChildFile ("xdg-open");
        const auto part = [] (const juce::File& record) { return "'" + record.getFullPathName() + ".part'"; };
        const auto done = [&] (const juce::File& record)
        { return "mv " + part (record) + " '" + record.getFullPathName() + "'\n"; };

        // find, a child of the shell, lists the shell's descriptors, not its own, and writes the list itself:
        // a redirection would change the shell's standard output while it runs.
        created =
            bin.createDirectory() &&
            script.replaceWithText ("#!/bin/sh\nfind /proc/$$/fd -mindepth 1 -fprintf " + part (fds) + " '%f %l\\n'\n" +
                                        done (fds) + "printf '%s\\n' \"$@\" > " + part (opened) + "\n" + done (opened),
                                    false, false, "\n") &&
            script.setExecutePermission (true);
    }

    ~StandInLauncher() { bin.deleteRecursively(); }

    /** Opens `link` from the page with the system launcher; false when the stand-in never ran. */
    bool launch (const juce::String& link)
    {
        if (!created)
            return false;

        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
        const auto previous = setLinkLauncher (nullptr);
        openUrlFromPage (urlPayload (link));
        setLinkLauncher (previous);
        setenv ("PATH", path.toRawUTF8(), 1);

        const auto until = juce::Time::getMillisecondCounter() + 10000;

        while (!(opened.existsAsFile() && fds.existsAsFile()) && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (10);

        return opened.existsAsFile() && fds.existsAsFile();
    }

    juce::String arguments() const { return opened.loadFileAsString(); }

    /** "number target" for each descriptor, sorted; the shell's own handle on the script is left out. */
    juce::StringArray descriptors() const
    {
        const auto script = " " + bin.getChildFile ("xdg-open").getFullPathName();
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (fds.loadFileAsString()))
            if (line.isNotEmpty() && !line.endsWith (script))
                lines.add (line);

        lines.sortNatural();
        return lines;
    }

private:
    const juce::File bin = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("fake-bin");
    const juce::File opened = bin.getChildFile ("opened.txt");
    const juce::File fds = bin.getChildFile ("fds.txt");
    bool created = false;
};
} // namespace

TEST_F (LinksTest, TheSystemLauncherGetsTheLinkAndLeavesNoZombie)
{
    StandInLauncher standIn;
    const auto link = "https://" + site() + "/download?from=tambla";
    ASSERT_TRUE (standIn.launch (link)) << "the launcher never ran";
    EXPECT_EQ (standIn.arguments(), link + "\n") << "one argument: the link";

    // Whatever the launcher does after that, it must not stay behind as an uncollected child.
    const auto settled = juce::Time::getMillisecondCounter() + 2000;
    while (zombieChildren() > 0 && juce::Time::getMillisecondCounter() < settled)
        juce::Thread::sleep (10);

    EXPECT_EQ (zombieChildren(), 0);
}

TEST_F (LinksTest, TheLauncherGetsOnlyStandardStreamsOnDevNullAndNoneOfTheHostsDescriptors)
{
    // What a host holds open without close-on-exec: files, a pipe, and a descriptor far up the table.
    const auto held = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("held.bin");
    ASSERT_TRUE (held.replaceWithText ("x"));
    const auto file = open (held.getFullPathName().toRawUTF8(), O_RDWR);
    int pipeEnds[2] = {-1, -1};
    ASSERT_GE (file, 0);
    ASSERT_EQ (pipe (pipeEnds), 0);
    const auto high = dup2 (file, 1000);
    ASSERT_EQ (high, 1000);

    StandInLauncher standIn;
    const auto launched = standIn.launch ("https://" + site() + "/download");

    for (const auto fd : {file, pipeEnds[0], pipeEnds[1], high})
        close (fd);

    ASSERT_TRUE (launched) << "the launcher never ran";
    EXPECT_EQ (standIn.descriptors(), juce::StringArray ({"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
}
