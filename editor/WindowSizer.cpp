/*
 * Sizes the editor window from a scale and the page's base height, keeping width to height at 750
 * : base height. setInitialSize gives the first size. After that, each resize stores width / 750
 * as the shared scale and arms two countdowns that timerTick runs down: one saves the scale, the
 * other refits the height. The page's "fit" event changes the base height and the limits with it,
 * while its "resize" event goes through setSize and so follows the same path as a drag.
 */
#include "editor/WindowSizer.h"

#include "editor/VarConversions.h"

namespace
{
// The scale range in double precision, for the limits and the "resize" event.
constexpr double lowestScale = 0.6;
constexpr double highestScale = 1.8;
} // namespace

WindowSizer::WindowSizer (juce::AudioProcessorEditor& editorIn, std::atomic<float>& uiScaleIn) :
    editor (editorIn), uiScale (uiScaleIn)
{
}

void WindowSizer::applyResizeLimits()
{
    // Off while the limits apply, so that only they act on the current size.
    if (auto* constrainer = editor.getConstrainer())
        constrainer->setFixedAspectRatio (0.0);

    // With a base height of 811, the window may be 450 to 1350 wide and 487 to 1460 high.
    editor.setResizeLimits (juce::roundToInt (lowestScale * designWidth), juce::roundToInt (lowestScale * baseHeight),
                            juce::roundToInt (highestScale * designWidth),
                            juce::roundToInt (highestScale * baseHeight));

    if (auto* constrainer = editor.getConstrainer())
        constrainer->setFixedAspectRatio ((double) designWidth / baseHeight);
}

void WindowSizer::setInitialSize()
{
    auto scale = uiScale.load();

    if (!(scale > 0.0f))
        scale = loadWindowScale();

    scale = clampWindowScale (scale);
    uiScale.store (scale);

    editor.setSize (juce::roundToInt ((float) designWidth * scale), juce::roundToInt ((float) baseHeight * scale));
    // Set only after setSize, so the resize that call causes stores no scale and arms nothing.
    sizeInitialised = true;
}

void WindowSizer::editorResized()
{
    const auto width = editor.getWidth();

    if (!sizeInitialised || width <= 0)
        return;

    fitCountdown = fitDelayTicks;
    // A width of 900 stores 900 / 750 = 1.2.
    uiScale.store (clampWindowScale ((float) width / (float) designWidth));
    saveScaleCountdown = saveDelayTicks;
}

void WindowSizer::fitHeightToWidth()
{
    const auto height = juce::roundToInt (editor.getWidth() / (double) designWidth * baseHeight);

    if (std::abs (editor.getHeight() - height) <= 2)
        return;

    // This setSize comes back through editorResized and arms the countdowns again; the 2-pixel
    // tolerance and the cap on timer fits keep that from repeating without end.
    editor.setSize (editor.getWidth(), height);
}

void WindowSizer::handleFitEvent (const juce::var& payload)
{
    const auto height = juce::jlimit (400, 2000, toIntSaturated (payload["h"]));

    if (height != baseHeight)
    {
        baseHeight = height;
        applyResizeLimits();
    }

    fitHeightToWidth();
}

void WindowSizer::handleResizeEvent (const juce::var& payload)
{
    auto scale = (double) payload["s"];

    // The negated comparison also turns NaN into 0.6; 2.5 becomes 1.8, which gives 1350 by 1460 at
    // base height 811.
    if (!(scale >= lowestScale))
        scale = lowestScale;
    scale = juce::jmin (scale, highestScale);

    // resized() stores the scale and arms the countdowns.
    editor.setSize (juce::roundToInt (scale * designWidth), juce::roundToInt (baseHeight * scale));
}

void WindowSizer::timerTick()
{
    if (saveScaleCountdown > 0 && --saveScaleCountdown == 0)
        saveWindowScale (uiScale.load());

    // Once the cap is reached the countdown still runs down, but no fit follows.
    if (fitCountdown > 0 && --fitCountdown == 0 && fitCount < maximumTimerFits)
    {
        ++fitCount;
        fitHeightToWidth();
    }
}

void WindowSizer::saveIfPending()
{
    if (saveScaleCountdown > 0)
        saveWindowScale (uiScale.load());
}
