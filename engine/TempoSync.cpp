#include "engine/TempoSync.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

float divisionToBeats (int index)
{
    static constexpr float beats[] = {0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 1.5f, 2.0f};
    return beats[std::clamp (index, 0, 7)];
}

int divisionIndexFromParameter (float value) noexcept
{
    // Compared before the conversion so that NaN or huge values never reach the int cast.
    if (!(value >= 0.0f))
        return 0;
    return value >= 7.0f ? 7 : (int) value;
}

float syncedDelayTimeMs (float bpm, int divisionIndex) noexcept
{
    const float tempo = bpm > 20.0f ? bpm : 20.0f; // NaN counts as the slowest tempo too
    const float t = 60000.0f / tempo * divisionToBeats (std::clamp (divisionIndex, 0, 7));
    return t < 20.0f ? 20.0f : std::min (t, 2000.0f);
}

bool isUsableTempo (double bpm) noexcept { return std::isfinite (bpm) && std::abs (bpm) <= (double) FLT_MAX; }
