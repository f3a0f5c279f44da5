#pragma once

#include <csignal>
#include <sys/resource.h>

/** While it lives, no file of this process may grow beyond `bytes`: a write past that stops short, as it
    would on a full disk (the signal such a write raises is ignored meanwhile). Linux only. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        if (getrlimit (RLIMIT_FSIZE, &previous) != 0)
            return;

        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        active = setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    bool isActive() const { return active; }

private:
    rlimit previous{};
    void (*previousHandler) (int) = SIG_DFL;
    bool active = false;
};
