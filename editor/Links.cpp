#include "editor/Links.h"

#include "helpers/MakerSite.h"

#if JUCE_LINUX
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;
#endif

namespace
{
#if JUCE_LINUX
/** Runs `program argument` without a shell, without copying the host and without leaving a child behind.
    posix_spawn starts setsid without duplicating the host's memory; setsid starts the program in a new
    session as a process of its own and ends at once, so only setsid is collected here. The program may run
    as long as the browser it starts, and the host is not ours to fill with zombies or to wait on. */
void runDetached (const char* program, const juce::String& argument)
{
    std::string arg = argument.toStdString();
    std::string prog = program;
    std::string session = "setsid";
    std::string forkFlag = "--fork";
    char* const argv[] = {session.data(), forkFlag.data(), prog.data(), arg.data(), nullptr};

    // Standard input, output and error on /dev/null and nothing else: the host's audio devices, sockets
    // and files, most of them open without close-on-exec, stay the host's.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_addopen (&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np (&files, STDERR_FILENO + 1);

    // Neither the host's blocked signals nor the ones it ignores are handed on to the browser.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;

    if (posix_spawnp (&child, argv[0], &files, &attributes, argv, environ) == 0)
    {
        while (waitpid (child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&files);
}
#endif

void launchInDefaultBrowser (const juce::URL& url)
{
#if JUCE_LINUX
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
