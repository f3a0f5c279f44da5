// What the plug-in's web view leaves in the user's home. Its helper runs from a temporary file with a
// new name on every start; nothing in the home may carry that name, and whatever the web view stores
// goes to the product's own folder, reused by every window and shared by windows open at once, the
// standalone program's among them.

#include "E2ESupport.h"
#include "Vst3HostSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
using e2e::CountedEditor;

/** Where the program may write in a home, relative to it: its own folders, the folders they sit in,
    and the caches that the system's graphics and media libraries share among every program using
    them (named after the library, never after a program). */
const juce::StringArray productPlaces{".config/Tambla Vovuz", ".config/Tambla Vovuz.settings",
                                      "Documents/Tambla Vovuz"};
const juce::StringArray parentFolders{".config", ".local", ".local/share", ".cache", "Documents"};
const juce::StringArray sharedLibraryCaches{".cache/mesa_shader_cache", ".cache/mesa_shader_cache_db",
                                            ".cache/gstreamer-1.0", ".cache/fontconfig"};

/** run-e2e.sh's stand-ins for the runtime folder and the temporary folder, which are not the home. */
const juce::StringArray notTheHome{"run", "tmp"};

bool isInOrIs (const juce::String& path, const juce::StringArray& places)
{
    for (const auto& place : places)
        if (path == place || path.startsWith (place + "/"))
            return true;

    return false;
}

/** Everything below `home`, as paths relative to it. */
juce::StringArray everythingIn (const juce::File& home)
{
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories))
        paths.add (entry.getFile().getRelativePathFrom (home));

    paths.sort (false);
    return paths;
}

struct OpenEditor
{
    explicit OpenEditor (juce::AudioPluginInstance& plugin) : counted (plugin.createEditorIfNeeded())
    {
        if (counted.editor != nullptr)
            window = std::make_unique<e2e::HostWindow> (*counted.editor);
    }

    ~OpenEditor()
    {
        window.reset();
        e2e::drainPendingMessages();
    }

    CountedEditor counted;
    std::unique_ptr<e2e::HostWindow> window;
};

/** The standalone program, started beside the host as a user starts it, and asked to quit as Ctrl+C
    in a terminal does. */
class Standalone
{
public:
    Standalone()
    {
        const char* const argv[] = {TAMBLA_STANDALONE_BINARY, nullptr};

        if (posix_spawn (&pid, argv[0], nullptr, nullptr, const_cast<char* const*> (argv), environ) != 0)
            pid = 0;
    }

    ~Standalone()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool isRunning() const { return pid > 0; }

    /** Its main window on screen: the largest top-level window named "Tambla Vovuz" (the framework
        also makes small hidden ones of that name; the host's windows have names of their own). */
    juce::Rectangle<int> mainWindow() const
    {
        juce::ChildProcess xwininfo;
        juce::Rectangle<int> largest;

        if (!xwininfo.start (juce::StringArray{"xwininfo", "-root", "-children"}, juce::ChildProcess::wantStdOut))
            return largest;

        // 0x200006 "Tambla Vovuz": ("Tambla Vovuz" "Tambla Vovuz")  736x851+435+178  +435+178
        for (const auto& line : juce::StringArray::fromLines (xwininfo.readAllProcessOutput()))
        {
            if (!line.contains ("\"Tambla Vovuz\": "))
                continue;

            const auto geometry =
                line.fromLastOccurrenceOf (")", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
            const auto offsets =
                juce::StringArray::fromTokens (geometry.fromFirstOccurrenceOf ("x", false, false), "+", "");

            if (offsets.size() != 3)
                continue;

            const juce::Rectangle<int> area (offsets[1].getIntValue(), offsets[2].getIntValue(), geometry.getIntValue(),
                                             offsets[0].getIntValue());

            if (area.getWidth() > largest.getWidth())
                largest = area;
        }

        return largest;
    }

    /** Interrupts it and waits for it to end; its exit status, or -1 when it did not end normally. */
    int quit()
    {
        int status = 0;
        kill (pid, SIGINT);
        const auto ended = e2e::runUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 30000);
        pid = ended ? 0 : pid;
        return ended && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

private:
    pid_t pid = 0;
};

/** Takes screenshots until `area` shows the drawn page; the last one stays under `name`. */
bool waitForThePageIn (const juce::Rectangle<int>& area, const juce::String& name)
{
    const auto shot = e2e::artifactsFolder().getChildFile (name);
    return e2e::runUntil (
        [&]
        {
            e2e::runFor (300);
            return e2e::takeScreenshot (shot) &&
                   e2e::looksLikeThePage (e2e::censusOf (juce::ImageFileFormat::loadFrom (shot), area));
        },
        e2e::pageTimeoutMs);
}

TEST (Vst3WebViewFiles, WindowsInTurnTwoAtOnceAndTheStandaloneBesideThemKeepEverythingInTheProductsFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.getFileName().startsWith ("tambla-e2e.")) << "run it through run-e2e.sh, with a home of its own";
    e2e::adoptOrphanedDescendants();

    {
        auto plugin = e2e::preparedPlugin();
        ASSERT_NE (plugin, nullptr);

        for (int opening = 0; opening < 3; ++opening)
        {
            OpenEditor open (*plugin);
            ASSERT_NE (open.window, nullptr);
            ASSERT_TRUE (e2e::waitForThePage (*open.counted.editor, "vst3-files-" + juce::String (opening) + ".png"));
        }

        // Two instances' windows at once, each web view with the same folder.
        auto other = e2e::preparedPlugin();
        ASSERT_NE (other, nullptr);
        OpenEditor first (*plugin), second (*other);
        ASSERT_TRUE (first.window != nullptr && second.window != nullptr);
        second.window->setTopLeftPosition (800, 300);
        EXPECT_TRUE (e2e::waitForThePage (*first.counted.editor, "vst3-files-first-of-two.png"));
        EXPECT_TRUE (e2e::waitForThePage (*second.counted.editor, "vst3-files-second-of-two.png"));

        // And the standalone program beside them, on top of them.
        Standalone standalone;
        ASSERT_TRUE (standalone.isRunning());
        juce::Rectangle<int> area;
        EXPECT_TRUE (e2e::runUntil (
            [&]
            {
                area = standalone.mainWindow();
                return area.getWidth() >= 450;
            },
            e2e::pageTimeoutMs))
            << "the standalone program showed no window";
        EXPECT_TRUE (waitForThePageIn (area, "vst3-files-standalone-beside.png"));
        EXPECT_EQ (standalone.quit(), 0);
    }

    EXPECT_TRUE (e2e::runUntil ([] { return e2e::countLiveDescendants() == 0; }, e2e::processTimeoutMs))
        << e2e::countLiveDescendants() << " web view processes still run";
    e2e::reapExitedChildren();

    const auto everything = everythingIn (home);
    juce::StringArray tempNamed, elsewhere;

    for (const auto& path : everything)
    {
        if (path.contains ("_juce_linux_subprocess"))
            tempNamed.add (path);
        else if (!isInOrIs (path, notTheHome) && !isInOrIs (path, productPlaces) && !parentFolders.contains (path) &&
                 !isInOrIs (path, sharedLibraryCaches))
            elsewhere.add (path);
    }

    EXPECT_EQ (tempNamed.joinIntoString ("\n").toStdString(), "") << "named after the helper's temporary file";
    EXPECT_EQ (elsewhere.joinIntoString ("\n").toStdString(), "") << "outside the product's folders";

    // The web view did store something, and there.
    const auto webView = home.getChildFile (".config/Tambla Vovuz/WebView");
    EXPECT_TRUE (webView.isDirectory() && webView.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0)
        << "nothing in " << webView.getFullPathName() << "; the home holds:\n"
        << everything.joinIntoString ("\n");
}
} // namespace
