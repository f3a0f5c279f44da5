#pragma once

#include <cmath>

/** One-pole peak envelope coefficient for a time constant of `timeConstantSamples`: expf (-1 / N). */
inline float envelopeCoefficient (double timeConstantSamples) noexcept
{
    return std::exp (-1.0f / (float) timeConstantSamples);
}

/** Moves `envelope` towards `peak`: the attack coefficient when rising, the release otherwise. */
inline float followEnvelope (float envelope, float peak, float attack, float release) noexcept
{
    const float c = peak > envelope ? attack : release;
    return (1.0f - c) * peak + c * envelope;
}
