#pragma once

#include "engine/FastMath.h"

#include <algorithm>
#include <cmath>

/** The saturation curves inside the feedback loop and the gain laws that follow from them.
    Everything here is a pure function of its arguments. */
namespace saturation
{
enum CurveType
{
    tape = 0,
    tube = 1,
    fuzz = 2 // any other type value also selects Fuzz
};

/** The settings of one block: switch, curve type, input gain k and the normalisation divisor. */
struct Settings
{
    bool on = true;
    int type = tape;
    float driveFactor = 1.0f;
    float norm = 1.0f;
};

/** The curve's input gain k for a "drive" value: 1 to 15. */
inline float driveFactorFor (float drive) noexcept { return drive * 14.0f + 1.0f; }

/** The curve: input clamped to -1..1, shaped, divided by the normalisation. */
inline float curve (float x, const Settings& s) noexcept
{
    const float c = x < -1.0f ? -1.0f : std::min (x, 1.0f);
    if (!s.on)
        return c;

    const float k = s.driveFactor;
    if (s.type == tape || (s.type == tube && c >= 0.0f))
        return fastmath::tanh (k * c) / s.norm;

    if (s.type == tube)
        return (fastmath::tanh ((k * 0.55f) * c) * 0.85f + ((k - 1.0f) * 0.02f / 14.0f) * c * c) / s.norm;

    const float sign = c < 0.0f ? -1.0f : 1.0f;
    float y = (1.0f - std::exp (-std::abs ((k * 1.6f) * c))) * sign;
    y = y < -0.8f ? -0.8f : std::min (y, 0.8f);
    return y / 0.8f / s.norm;
}

/** Most values that curveBlock takes at once. */
inline constexpr int maxCurveBlock = 64;

/** The curve for n (at most maxCurveBlock) values at once, bit for bit `curve` value by value. */
inline void curveBlock (const float* x, float* y, int n, const Settings& s) noexcept
{
    if (!s.on || !(s.type == tape || s.type == tube))
    {
        for (int i = 0; i < n; ++i)
            y[i] = curve (x[i], s);
        return;
    }

    const float k = s.driveFactor;
    const bool isTape = s.type == tape;
    float clamped[maxCurveBlock], arg[maxCurveBlock], t[maxCurveBlock];
    for (int i = 0; i < n; ++i)
    {
        const float c = x[i] < -1.0f ? -1.0f : std::min (x[i], 1.0f);
        clamped[i] = c;
        arg[i] = isTape || c >= 0.0f ? k * c : (k * 0.55f) * c;
    }
    fastmath::tanhBlock (arg, t, n);
    for (int i = 0; i < n; ++i)
    {
        const float c = clamped[i];
        y[i] = isTape || c >= 0.0f ? t[i] / s.norm : (t[i] * 0.85f + ((k - 1.0f) * 0.02f / 14.0f) * c * c) / s.norm;
    }
}

/** Peak magnitude of the un-normalised curve over 65 points from -1 to 1; 1 when it finds nothing. */
float scanPeak (Settings s) noexcept;

/** Slope of the normalised curve just above 0, at least 1; 1 with saturation off. */
float smallSignalGain (const Settings& s) noexcept;

/** Drive compensation g: 1 / (drive * 0.35 + 1) with saturation on, else 1. */
float driveCompensation (bool on, float drive) noexcept;

/** Target of the wet compensation ramp: r^(1 - crazy) * g^crazy with r = 1 / smallSignalGain. */
float wetCompensationTarget (float smallSignalGain, float driveCompensation, float crazy) noexcept;

/** Wet make-up gain of the output mix: sqrt (min (4, smallSignalGain)) ^ (1 - crazy). */
float makeUpGainFor (float smallSignalGain, float crazy) noexcept;

/** Remembers the last scan, which depends only on switch, type and drive factor. */
class ScanCache
{
public:
    float peakFor (const Settings& s) noexcept;
    /** smallSignalGain of the curve of the last peakFor call, normalised by that peak. */
    float smallSignalGainOfLast() const noexcept { return gain; }

private:
    bool valid = false;
    Settings last;
    float peak = 1.0f;
    float gain = 1.0f;
};
} // namespace saturation
