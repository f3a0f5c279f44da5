#pragma once

#include "editor/WindowSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** Keeps the editor window at the page's proportions: resize limits for scales 0.6 to 1.8 at the
    aspect ratio 750 : base height, the first size from the remembered scale, the page's "fit" and
    "resize" events, and the two countdowns of the timer (save the scale 15 ticks after the last
    resize, fit the height 8 ticks after it, at most 6 timer fits per editor).

    Message thread only. The editor forwards its resized() and each timer tick. */
class WindowSizer
{
public:
    static constexpr int saveDelayTicks = 15;
    static constexpr int fitDelayTicks = 8;
    static constexpr int maximumTimerFits = 6;

    /** `uiScale` is the processor's remembered scale (0 or less: none yet). */
    WindowSizer (juce::AudioProcessorEditor& editor, std::atomic<float>& uiScale);

    /** Limits 450 to 1350 wide by 0.6 to 1.8 times the base height, then the fixed aspect ratio. */
    void applyResizeLimits();

    /** Gives the window its first size from `uiScale`, else the settings file, else 0.97 (clamped
        and stored back), and from then on lets resizes count. */
    void setInitialSize();

    /** Called from the editor's resized(): stores the new scale and arms both countdowns. */
    void editorResized();

    /** Gives the window the height that belongs to its width, unless it is within 2 pixels. */
    void fitHeightToWidth();

    /** "fit" {h}: the page's height at scale 1, clamped to 400 to 2000. */
    void handleFitEvent (const juce::var& payload);

    /** "resize" {s}: a scale, clamped to 0.6 to 1.8. */
    void handleResizeEvent (const juce::var& payload);

    /** The countdown step of one timer tick. */
    void timerTick();

    /** Writes the settings file now when a save is pending (the editor is closing). */
    void saveIfPending();

    int getBaseHeight() const noexcept { return baseHeight; }
    int getSaveScaleCountdown() const noexcept { return saveScaleCountdown; }
    int getFitCountdown() const noexcept { return fitCountdown; }
    int getFitCount() const noexcept { return fitCount; }

private:
    juce::AudioProcessorEditor& editor;
    std::atomic<float>& uiScale;

    bool sizeInitialised = false; // sizes set before the first size neither store a scale nor arm anything
    int saveScaleCountdown = 0;   // ticks until the scale is saved; 0: nothing pending
    int fitCountdown = 0;         // ticks until the height is fitted; 0: nothing pending
    int fitCount = 0;             // fits the timer has run; never reset
    int baseHeight = initialBaseHeight;

    JUCE_DECLARE_NON_COPYABLE (WindowSizer)
};
