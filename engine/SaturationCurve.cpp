/*
 * Derives the gain laws of the saturation curve: a peak scan used as its normalisation, the
 * small-signal slope, and the compensation and make-up gains built from them. ScanCache keeps the
 * last peak and slope, rescanning only when switch, type or drive factor change.
 */
#include "engine/SaturationCurve.h"

#include <juce_core/juce_core.h>

namespace saturation
{
float scanPeak (Settings s) noexcept
{
    s.norm = 1.0f;
    float peak = 0.0f;
    for (int i = 0; i <= 64; ++i)
    {
        // x steps by 1/32 from -1 to 1: i = 0 gives -1, i = 32 gives 0, i = 64 gives 1.
        const float x = (float) i * 0.03125f - 1.0f;
        peak = std::max (std::abs (curve (x, s)), peak);
    }
    return peak > 0.0f ? peak : 1.0f;
}

float smallSignalGain (const Settings& s) noexcept
{
    if (!s.on)
        return 1.0f;
    return std::max (curve (0.001f, s) / 0.001f, 1.0f);
}

float driveCompensation (bool on, float drive) noexcept { return on ? 1.0f / (drive * 0.35f + 1.0f) : 1.0f; }

float wetCompensationTarget (float smallSignalGain, float driveCompensation, float crazy) noexcept
{
    const float r = 1.0f / smallSignalGain;
    return std::pow (driveCompensation / r, crazy) * r;
}

float makeUpGainFor (float smallSignalGain, float crazy) noexcept
{
    return std::pow (std::sqrt (std::min (4.0f, smallSignalGain)), 1.0f - crazy);
}

float ScanCache::peakFor (const Settings& s) noexcept
{
    // A NaN drive factor never matches and is simply scanned again.
    if (!valid || s.on != last.on || s.type != last.type || !juce::exactlyEqual (s.driveFactor, last.driveFactor))
    {
        last = s;
        peak = scanPeak (s);
        // The slope is taken with the new peak as norm, so it describes the normalised curve.
        gain = smallSignalGain ({s.on, s.type, s.driveFactor, peak});
        valid = true;
    }
    return peak;
}
} // namespace saturation
