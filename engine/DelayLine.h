#pragma once

#include <juce_core/juce_core.h>

/** Samples per delay line at a sample rate: 8 + 4.5 s, which holds more than twice the longest delay. */
inline int delayLineLengthFor (double sampleRate) noexcept { return 8 - (int) (sampleRate * -4.5); }

/** Reads `line` (of `length` samples) `delaySamples` behind `writePos` with linear interpolation.
    The delay must lie within 1..length - 4, which keeps every index inside the line. */
inline float readDelayLine (const float* line, int length, int writePos, float delaySamples) noexcept
{
    float pos = (float) writePos - delaySamples;
    while (pos < 0.0f)
        pos += (float) length;
    int i = (int) pos;
    // A position a hair below 0 can round up to exactly `length` when the line length is added.
    if (i >= length)
    {
        i -= length;
        pos -= (float) length;
    }
    const int next = i + 1 == length ? 0 : i + 1;
    return (line[next] - line[i]) * (pos - (float) i) + line[i];
}

/** The read delay clamped into 1..maxDelay; NaN gives 1, so no index can leave the line. */
inline float clampReadDelay (float delaySamples, float maxDelay) noexcept
{
    if (!(delaySamples >= 1.0f))
        return 1.0f;
    return delaySamples < maxDelay ? delaySamples : maxDelay;
}

/** One step of the read delay's one-pole glide towards `target`. A step too small to move the delay
    (below half a float step of it) lands on the target instead, so every glide arrives exactly and the
    delay reached never depends on where the glide started. */
inline float glideTowards (float delay, float target, float coefficient) noexcept
{
    const float next = (target - delay) * coefficient + delay;
    return juce::exactlyEqual (next, delay) ? target : next;
}
