#pragma once

// Helpers shared by the end-to-end programs: running the message loop until a condition holds,
// screenshots of the virtual display, a rough look at their pixels, and the processes that this
// program has started.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace juce::detail
{
// The framework's own step of the message loop (the loop its plug-in wrappers run by hand).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace e2e
{
/** Runs the message loop until `condition` holds or `timeoutMs` has passed; returns the condition. */
inline bool runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();

        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

/** Runs the message loop for `ms` milliseconds: only for letting a window settle, never as a check. */
inline void runFor (int ms)
{
    runUntil ([] { return false; }, ms);
}

/** Handles every message and event already waiting, and returns once none is left (or after
    `timeoutMs`). The framework's embedded-window component posts calls to itself without checking
    that it still exists when they arrive: a host that deletes an editor with one of those still
    queued gets a dangling call (in its own copy of the framework and in the plug-in's). Real hosts
    close editors from their event loop with nothing of the editor's pending; this does the same. */
inline void drainPendingMessages (int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return;
}

/** The folder for screenshots, made on first use. */
inline juce::File artifactsFolder()
{
    juce::File folder (TAMBLA_E2E_ARTIFACTS);
    folder.createDirectory();
    return folder;
}

/** Saves the whole virtual screen as a PNG with ImageMagick's `import`. The message loop keeps running
    meanwhile, so the windows can answer the X server. */
inline bool takeScreenshot (const juce::File& png)
{
    png.deleteFile();
    juce::ChildProcess import;

    if (!import.start (juce::StringArray{"import", "-window", "root", png.getFullPathName()}, 0))
        return false;

    runUntil ([&] { return !import.isRunning(); }, 30000);
    return !import.isRunning() && import.getExitCode() == 0 && png.existsAsFile();
}

/** What a screenshot shows inside one area. */
struct PixelCensus
{
    int total = 0;
    int bright = 0;     // near-white: the picture knob's face
    int violet = 0;     // clearly blue-violet: the page's card, arcs and glows
    int distinct = 0;   // distinct colours after coarse quantisation: a drawn page has many
    int background = 0; // the editor's own background colour, as around its message
};

inline PixelCensus censusOf (const juce::Image& image, juce::Rectangle<int> area)
{
    PixelCensus census;

    if (!image.isValid())
        return census;

    area = area.getIntersection (image.getBounds());
    std::vector<bool> seen (4096, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
            ++census.total;

            if (r > 200 && g > 200 && b > 200)
                ++census.bright;

            if (b > 40 && b > g + 15 && r > g)
                ++census.violet;

            if (std::abs (r - 0x0e) <= 8 && std::abs (g - 0x06) <= 8 && std::abs (b - 0x1c) <= 8)
                ++census.background;

            const auto key = (size_t) (((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));

            if (!seen[key])
            {
                seen[key] = true;
                ++census.distinct;
            }
        }
    }

    return census;
}

/** How many pixels inside `area` differ clearly between two screenshots. */
inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (!a.isValid() || !b.isValid())
        return 0;

    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int differing = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);

            if (std::abs (ca.getRed() - cb.getRed()) + std::abs (ca.getGreen() - cb.getGreen()) +
                    std::abs (ca.getBlue() - cb.getBlue()) >
                24)
                ++differing;
        }

    return differing;
}

/** True when the area looks like the drawn page: its indigo card with many colours and the light
    picture knob, rather than an empty window in one flat colour. */
inline bool looksLikeThePage (const PixelCensus& census)
{
    return census.total > 0 && census.violet * 10 > census.total && census.bright > 2000 && census.distinct > 40;
}

/** True when the area shows the editor's own message in place of the page: its dark background
    with some light text on it, and none of the page's card. */
inline bool looksLikeTheMessage (const PixelCensus& census)
{
    return census.total > 0 && census.background * 10 > census.total * 8 && census.bright > 50 &&
           census.violet * 20 < census.total;
}

/** Takes screenshots until the area around `component` passes `check` or `timeoutMs` has passed;
    the last screenshot stays in the artifacts folder under `name`. */
inline bool waitForScreen (const juce::Component& component, const juce::String& name,
                           const std::function<bool (const PixelCensus&)>& check, int timeoutMs)
{
    const auto shot = artifactsFolder().getChildFile (name);
    PixelCensus census;
    const auto shown = runUntil (
        [&]
        {
            runFor (300);
            census = takeScreenshot (shot)
                         ? censusOf (juce::ImageFileFormat::loadFrom (shot), component.getScreenBounds())
                         : PixelCensus{};
            return check (census);
        },
        timeoutMs);

    if (!shown)
        ADD_FAILURE() << "violet " << census.violet << " bright " << census.bright << " background "
                      << census.background << " colours " << census.distinct << " of " << census.total
                      << " pixels; see " << shot.getFullPathName();

    return shown;
}

/** Runs the message loop until `component` has kept its size for `quietMs`; false if it still
    changes after `timeoutMs`. */
inline bool waitUntilSizeSettles (const juce::Component& component, int quietMs, int timeoutMs)
{
    auto size = component.getBounds().getBottomRight();
    auto stableSince = juce::Time::getMillisecondCounterHiRes();

    return runUntil (
        [&]
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (const auto current = component.getBounds().getBottomRight(); current != size)
            {
                size = current;
                stableSince = now;
            }

            return now - stableSince >= quietMs;
        },
        timeoutMs);
}

/** Makes this process adopt every orphaned descendant, so that web view processes left behind by a
    closed editor stay visible to `countLiveDescendants`. */
inline void adoptOrphanedDescendants() { prctl (PR_SET_CHILD_SUBREAPER, 1); }

/** Collects descendants that have already exited. Only call it while no web view is open: the
    framework waits for its own child when a web view closes. */
inline void reapExitedChildren()
{
    while (waitpid (-1, nullptr, WNOHANG) > 0)
    {
    }
}

/** The fields of /proc/<pid>/stat after the program's name (state, parent, ...; numbered from 0 here);
    empty once the process has gone. The name may hold spaces and parentheses, so read after the last ')'. */
inline juce::StringArray statFields (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
}

/** The processes below this one that are still running (zombies not counted). */
inline std::vector<int> liveDescendants()
{
    struct Proc
    {
        int pid, ppid;
        bool zombie;
    };

    std::vector<Proc> procs;

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();

        if (pid <= 0)
            continue;

        const auto fields = statFields (pid);

        if (fields.size() >= 2)
            procs.push_back ({pid, fields[1].getIntValue(), fields[0] == "Z"});
    }

    std::vector<int> family{(int) getpid()};
    std::vector<int> live;

    for (size_t i = 0; i < family.size(); ++i)
        for (const auto& p : procs)
            if (p.ppid == family[i])
            {
                family.push_back (p.pid);

                if (!p.zombie)
                    live.push_back (p.pid);
            }

    return live;
}

inline int countLiveDescendants() { return (int) liveDescendants().size(); }

/** The running processes that this one started itself (its web view helpers, for example). */
inline std::vector<int> liveChildren()
{
    std::vector<int> children;

    for (auto pid : liveDescendants())
    {
        const auto fields = statFields (pid);

        if (fields.size() >= 2 && fields[1].getIntValue() == (int) getpid())
            children.push_back (pid);
    }

    return children;
}

/** The threads of this process: thread id and name. */
inline std::map<int, juce::String> threadsOfThisProcess()
{
    std::map<int, juce::String> threads;

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (const auto tid = entry.getFile().getFileName().getIntValue(); tid > 0)
            threads[tid] = entry.getFile().getChildFile ("comm").loadFileAsString().trim();

    return threads;
}

/** The threads running now that `before` did not hold, as "name (id)"; empty when there are none. */
inline juce::StringArray threadsAddedSince (const std::map<int, juce::String>& before)
{
    juce::StringArray added;

    for (const auto& [tid, name] : threadsOfThisProcess())
        if (before.count (tid) == 0)
            added.add (name + " (" + juce::String (tid) + ")");

    return added;
}

/** The shared libraries mapped into this process whose file names contain any of `fragments`. */
inline juce::StringArray mappedLibrariesMatching (const juce::StringArray& fragments)
{
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/maps").loadFileAsString()))
    {
        const auto name = juce::File (line.fromFirstOccurrenceOf ("/", true, false).trim()).getFileName();

        for (const auto& fragment : fragments)
            if (name.contains (fragment))
                found.addIfNotAlreadyThere (name);
    }

    return found;
}

/** This process's resident memory in kilobytes. */
inline juce::int64 residentKilobytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("VmRSS:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue();
}
/** The host's window around the editor, as a plug-in host puts it on screen. */
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor) :
        DocumentWindow ("Tambla Vovuz e2e host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    ~HostWindow() override { clearContentComponent(); }
};
} // namespace e2e
