#pragma once

// The host side of the VST3 end-to-end tests: the built bundle loaded through the framework's VST3
// hosting, audio for it, and a count of the editors the host holds.

#include "E2ESupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace e2e
{
inline constexpr int pageTimeoutMs = 30000;    // first start of the web view's processes on a cold machine
inline constexpr int processTimeoutMs = 15000; // web view processes starting or ending

/** Host-side editors alive right now: every one created here must be destroyed here. */
inline int liveEditors = 0;

struct CountedEditor
{
    explicit CountedEditor (juce::AudioProcessorEditor* e) : editor (e) { liveEditors += editor != nullptr ? 1 : 0; }
    ~CountedEditor()
    {
        if (editor != nullptr)
        {
            editor.reset();
            --liveEditors;
        }
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** The bundle folder around the built module (Tambla Vovuz.vst3/Contents/<arch>/Tambla Vovuz.so). */
inline juce::String bundlePath()
{
    // The benchmarks may measure another build of the bundle.
    if (const auto other = juce::SystemStats::getEnvironmentVariable ("TAMBLA_VST3_BUNDLE", {}); other.isNotEmpty())
        return other;

    return juce::File (TAMBLA_VST3_BINARY)
        .getParentDirectory()
        .getParentDirectory()
        .getParentDirectory()
        .getFullPathName();
}

inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath());

    if (types.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundlePath() << ", found " << types.size();
        return nullptr;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** The plug-in loaded and prepared for stereo at 48 kHz, as a host does before playing; null on failure. */
inline std::unique_ptr<juce::AudioPluginInstance> preparedPlugin()
{
    auto plugin = loadPlugin();

    if (plugin != nullptr)
    {
        plugin->enableAllBuses();
        plugin->prepareToPlay (48000.0, 512);
    }

    return plugin;
}

/** Eight blocks of a sine at `level`. */
inline void processSomeBlocks (juce::AudioPluginInstance& plugin, float level = 0.25f)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, level * std::sin (0.05f * (float) (block * 512 + i)));

        plugin.processBlock (buffer, midi);
    }
}

/** Ends a test's session as a host does: the window goes, then the editor from the event loop with
    nothing of it pending, then the instance (released first). Any of them may be null. */
inline void closeEditorAndRemovePlugin (std::unique_ptr<HostWindow>& window, std::unique_ptr<CountedEditor>& editor,
                                        std::unique_ptr<juce::AudioPluginInstance>& plugin)
{
    window.reset();
    drainPendingMessages();
    editor.reset();

    if (plugin != nullptr)
        plugin->releaseResources();

    plugin.reset();
}

/** Waits until the window around `editor` shows the page; the screenshot is kept under `name`. */
inline bool waitForThePage (const juce::Component& editor, const juce::String& name)
{
    return waitForScreen (editor, name, looksLikeThePage, pageTimeoutMs);
}
} // namespace e2e
