#include "editor/TamblaAudioProcessorEditor.h"

#include "editor/Links.h"
#include "editor/PagePayloads.h"
#include "editor/PresetFiles.h"
#include "editor/WebViewProblem.h"
#include "editor/WindowVisibility.h"
#include "targets/Identity.h"
#include "web/WebViewOptions.h"

namespace
{
constexpr int timerIntervalMs = 33;
// While nobody can see the page the ticks only watch for that to change: fewer of them cost less, and
// a tenth of a second is soon enough to bring the page up to date.
constexpr int unseenTimerIntervalMs = 100;
} // namespace

TamblaAudioProcessorEditor::TamblaAudioProcessorEditor (TamblaAudioProcessor& p) :
    AudioProcessorEditor (p), sizer (*this, p.uiScale), processorRef (p),
    bridge (p, [this] (const juce::Identifier& eventId, const juce::var& payload) { emitToPage (eventId, payload); }),
    browser (makeEditorBrowserOptions())
{
    addAndMakeVisible (browser);
    setWantsKeyboardFocus (true);
    setResizable (true, true);

    sizer.applyResizeLimits();
    sizer.setInitialSize();

    // The web view starts once the window is on screen; the timer then learns whether it runs.
    browser.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    // The page is not ready yet, so a cached update only waits in the bridge for "ready".
    if (const auto cached = UpdateCheck::getCachedUpdate (programVersion))
        setUpdateInfo (*cached);

    UpdateCheck::startUpdateCheck (
        programVersion,
        [safeThis = juce::Component::SafePointer<TamblaAudioProcessorEditor> (this)] (UpdateCheck::Info info)
        {
            if (auto* editor = safeThis.getComponent())
                editor->setUpdateInfo (info);
        });

    startTimer (timerIntervalMs);
}

TamblaAudioProcessorEditor::~TamblaAudioProcessorEditor()
{
    stopTimer();
    bridge.endAllTouches();
    sizer.saveIfPending();
}

juce::WebBrowserComponent::Options TamblaAudioProcessorEditor::makeEditorBrowserOptions()
{
    return makeBrowserOptions()
        .withEventListener ("ready", [this] (juce::var) { bridge.handleReady(); })
        .withEventListener ("updateDismiss", UpdateCheck::updateDismissListener)
        .withEventListener ("presetSave", [this] (juce::var payload) { savePresetFromPage (payload); })
        .withEventListener ("presetLoad", [this] (juce::var) { openPresetImportChooser(); })
        .withEventListener ("presetDelete",
                            [this] (juce::var payload)
                            {
                                deletePresetFile (payload);
                                bridge.sendPresetList();
                            })
        .withEventListener ("params", [this] (juce::var payload) { bridge.handleParamsEvent (payload); })
        .withEventListener ("panic", [this] (juce::var) { bridge.handlePanicEvent(); })
        .withEventListener ("unfocus", [this] (juce::var) { reclaimKeyboardFocus(); })
        .withEventListener ("touch", [this] (juce::var payload) { bridge.handleTouchEvent (payload); })
        .withEventListener ("ui", [this] (juce::var payload) { bridge.handleUiEvent (payload); })
        .withEventListener ("openUrl", [] (juce::var payload) { openUrlFromPage (payload); })
        .withEventListener ("fit", [this] (juce::var payload) { sizer.handleFitEvent (payload); })
        .withEventListener ("resize", [this] (juce::var payload) { sizer.handleResizeEvent (payload); })
        .withResourceProvider ([] (const juce::String& path) { return serveResource (path); });
}

void TamblaAudioProcessorEditor::setUpdateInfo (const UpdateCheck::Info& info)
{
    bridge.setUpdateInfo (info.version, info.url, info.notes);
}

void TamblaAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (pageBackgroundArgb));

    if (webViewProblem.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffe9e2ff));
        g.setFont (juce::FontOptions (16.0f));
        g.drawFittedText (webViewProblem, getLocalBounds().reduced (40), juce::Justification::centred, 8);
    }
}

bool TamblaAudioProcessorEditor::keyPressed (const juce::KeyPress&) { return false; }

void TamblaAudioProcessorEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
    sizer.editorResized();
}

void TamblaAudioProcessorEditor::reclaimKeyboardFocus()
{
    if (!isShowing())
        return;

    grabKeyboardFocus();

    // In a host's window on Linux the editor's own window would keep the system's focus and swallow
    // every key it declines: the focus goes on to the window the host gave the plug-in. The web view's
    // own request for the keyboard at the click that led here may still be on its way; the framework
    // knows it by its time and leaves the keyboard with the host.
    if (auto* host = getHostContext())
        host->returnKeyboardFocusToHost();
}

void TamblaAudioProcessorEditor::timerCallback()
{
    sizer.timerTick();
    checkWebView();

    if (webViewProblem.isEmpty())
    {
        const auto seen = canBeSeenOnScreen (*this);
        bridge.setPageShown (seen);
        bridge.timerTick();

        if (const auto interval = seen ? timerIntervalMs : unseenTimerIntervalMs; getTimerInterval() != interval)
            startTimer (interval);
    }
}

void TamblaAudioProcessorEditor::checkWebView()
{
    if (webViewProblem.isNotEmpty())
        return;

    webViewProblem = describeWebViewProblem (browser.getNativeViewState());

    if (webViewProblem.isNotEmpty())
    {
        browser.setVisible (false); // also drops every later event for the page
        bridge.endAllTouches();     // a drag cut short must not leave the host recording
        repaint();
    }
}

void TamblaAudioProcessorEditor::emitToPage (const juce::Identifier& eventId, const juce::var& payload)
{
    // Dropped while the web view is hidden; nothing queues it.
    browser.emitEventIfBrowserIsVisible (eventId, payload);
}

void TamblaAudioProcessorEditor::savePresetFromPage (const juce::var& payload)
{
    if (savePresetFile (payload))
        bridge.sendPresetList();
}

void TamblaAudioProcessorEditor::openPresetImportChooser()
{
    // Replacing the chooser drops an import still open; its completion never runs.
    presetChooser = createPresetImportChooser (getPresetsFolder());

    const auto openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    presetChooser->launchAsync (
        openFlags,
        [safeThis = juce::Component::SafePointer<TamblaAudioProcessorEditor> (this)] (const juce::FileChooser& chooser)
        {
            auto* editor = safeThis.getComponent();

            if (editor == nullptr)
                return;

            if (auto imported = importPresetFromFile (chooser.getResult()))
            {
                editor->bridge.sendPresetList();
                editor->emitToPage ("presetLoaded", makePresetLoadedPayload (imported->name, imported->data));
            }
        });
}
