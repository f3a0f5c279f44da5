// What the plug-in's web view leaves in the user's home. Its helper runs from a temporary file with a
// new name on every start; nothing in the home may carry that name, and whatever the web view stores
// goes to the product's own folder, reused by every window and shared by windows open at once.

#include "E2ESupport.h"
#include "Vst3HostSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using e2e::CountedEditor;

/** Where the program may write in a home, relative to it: its own folders, the folders they sit in,
    and the caches that the system's graphics and media libraries share among every program using
    them (named after the library, never after a program). */
const juce::StringArray productPlaces{".config/Tambla Vovuz", "Documents/Tambla Vovuz"};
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

TEST (Vst3WebViewFiles, WindowsOpenedInTurnAndTwoAtOnceKeepEverythingInTheProductsFolder)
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
