#include "editor/Links.h"

#include "helpers/MakerSite.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
/** Runs `program argument` without a shell and without leaving a child behind: the program runs as a
    grandchild, and the child between exits at once and is collected here. The launcher may run as long
    as the browser it starts, and the host is not ours to fill with zombies or to wait on. */
void runDetached (const char* program, const juce::String& argument)
{
    // Everything the children need is made before forking: after fork only async-signal-safe calls.
    std::string arg = argument.toStdString();
    std::string prog = program;
    char* const argv[] = {prog.data(), arg.data(), nullptr};

    const auto child = fork();

    if (child < 0)
        return;

    if (child == 0)
    {
        if (fork() == 0)
        {
            if (const auto devNull = open ("/dev/null", O_RDWR); devNull >= 0)
            {
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);
            }

            execvp (argv[0], argv);
            _exit (127);
        }

        _exit (0);
    }

    while (waitpid (child, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}
#endif

void launchInDefaultBrowser (const juce::URL& url)
{
#if JUCE_LINUX || JUCE_BSD
    // The framework runs its Linux launcher through a shell with the address inside double quotes, where
    // "$(...)" in a path would still be expanded; xdg-open gets the address as one plain argument instead.
    runDetached ("xdg-open", url.toString (true));
#else
    url.launchInDefaultBrowser();
#endif
}

LinkLauncher currentLauncher = launchInDefaultBrowser;
} // namespace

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
