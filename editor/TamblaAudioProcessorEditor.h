#pragma once

#include "editor/ParameterBridge.h"
#include "editor/WindowSizer.h"
#include "engine/TamblaAudioProcessor.h"
#include "update/UpdateCheck.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** The plug-in window: the web view with the page, the 13 page-event listeners, the 33 ms timer that
    feeds the page, the window size, and a keyboard that stays with the host. */
class TamblaAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TamblaAudioProcessorEditor (TamblaAudioProcessor& processor);
    ~TamblaAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

    /** Declines every key, so the framework hands it on to the host (Space keeps the transport). */
    bool keyPressed (const juce::KeyPress& key) override;

    void resized() override;

    /** Takes the keyboard focus back from the web view when the window is showing, and in a host
        that lets the plug-in's window hold the system's focus, gives that focus to the host. */
    void reclaimKeyboardFocus();

    /** Keeps an update for the page; sends it at once when the page is ready, else with its "ready". */
    void setUpdateInfo (const UpdateCheck::Info& info);

    /** Test seam for the end-to-end tests that drive the real web view; production code never calls it. */
    juce::WebBrowserComponent& getBrowserForTesting() noexcept { return browser; }

    /** Test seam: the message shown in place of the page, empty while the web view runs. */
    const juce::String& getWebViewProblemForTesting() const noexcept { return webViewProblem; }

private:
    void timerCallback() override;

    /** Replaces the page by a short message, once the web view is found not to run (it could not be
        loaded or started, or its process has gone); nothing is sent to it after that. */
    void checkWebView();

    /** The web view settings with the 13 listeners (in protocol order) and the resource provider. */
    juce::WebBrowserComponent::Options makeEditorBrowserOptions();

    void emitToPage (const juce::Identifier& eventId, const juce::var& payload);
    void savePresetFromPage (const juce::var& payload);
    void openPresetImportChooser();

    WindowSizer sizer;                                // window limits, first size, countdowns
    std::unique_ptr<juce::FileChooser> presetChooser; // the import dialog the last "presetLoad" opened
    TamblaAudioProcessor& processorRef;
    ParameterBridge bridge;      // gestures, snapshot, readiness and the pending update
    juce::String webViewProblem; // shown in place of the page; empty while the web view runs

    // Last: built after everything its listeners use, and destroyed before any of it.
    juce::WebBrowserComponent browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamblaAudioProcessorEditor)
};
