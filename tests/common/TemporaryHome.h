#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

/** Points HOME and the XDG folders at a fresh temporary folder for the life of the object, so that the
    settings file, the presets folder, the update state and the trash never touch the real user's.
    Create it at the top of main, before the framework looks up any special location. */
class TemporaryHome
{
public:
    explicit TemporaryHome (const char* name)
    {
        std::string pattern = std::string ("/tmp/") + name + "-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;

        root = pattern;
        setenv ("HOME", root.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    }

    ~TemporaryHome()
    {
        if (isValid())
            juce::File (root).deleteRecursively();
    }

    bool isValid() const { return !root.empty(); }

private:
    std::string root;
};
