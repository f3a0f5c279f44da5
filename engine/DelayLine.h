#pragma once

#include "engine/Simd.h"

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

/** Stereo forms of clampReadDelay and glideTowards, for the left and the right read delay at once: lane
    by lane the same operations, so the same bits. */
inline simd::FloatPair clampReadDelay (simd::FloatPair delaySamples, float maxDelay) noexcept
{
#if TAMBLA_SIMD_SSE2
    // maxps gives its second operand when the first is NaN, so NaN becomes 1 as above.
    const __m128 atLeastOne = _mm_max_ps (delaySamples.lanes, _mm_set1_ps (1.0f));
    return {_mm_min_ps (atLeastOne, _mm_set1_ps (maxDelay))};
#else
    return {clampReadDelay (delaySamples.left, maxDelay), clampReadDelay (delaySamples.right, maxDelay)};
#endif
}

inline simd::FloatPair glideTowards (simd::FloatPair delay, float target, float coefficient) noexcept
{
#if TAMBLA_SIMD_SSE2
    const __m128 targets = _mm_set1_ps (target);
    const __m128 next =
        _mm_add_ps (_mm_mul_ps (_mm_sub_ps (targets, delay.lanes), _mm_set1_ps (coefficient)), delay.lanes);
    const __m128 stuck = _mm_cmpeq_ps (next, delay.lanes);
    if ((_mm_movemask_ps (stuck) & 3) == 0) // nearly always: a branch keeps the compare off the delay's chain
        return {next};
    return {_mm_or_ps (_mm_and_ps (stuck, targets), _mm_andnot_ps (stuck, next))};
#else
    return {glideTowards (delay.left, target, coefficient), glideTowards (delay.right, target, coefficient)};
#endif
}
