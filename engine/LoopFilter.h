#pragma once

#include "engine/Simd.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>

/** The framework's topology-preserving state-variable filter (juce::dsp::StateVariableTPTFilter<float>)
    for the two channels of the feedback loop, with the same coefficients and the same arithmetic in the
    same order, so its output is bit for bit the framework's. It lives in this header so the sample loop
    can inline it: the framework's out-of-line processSample, called four times per frame, keeps its
    state in memory between calls and doubles the cost of the loop filters. */
class LoopFilter
{
public:
    using Type = juce::dsp::StateVariableTPTFilterType;

    LoopFilter() noexcept { update(); }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        sampleRate = spec.sampleRate;
        reset();
        update();
    }

    void setType (Type newType) noexcept { filterType = newType; }

    void setCutoffFrequency (float newFrequencyHz) noexcept
    {
        cutoffFrequency = newFrequencyHz;
        update();
    }

    void setResonance (float newResonance) noexcept
    {
        resonance = newResonance;
        update();
    }

    /** Both settings at once; the coefficients are only worked out again when one of them changed. */
    void setCutoffAndResonance (float newFrequencyHz, float newResonance) noexcept
    {
        if (sameBits (newFrequencyHz, cutoffFrequency) && sameBits (newResonance, resonance))
            return;
        cutoffFrequency = newFrequencyHz;
        resonance = newResonance;
        update();
    }

    void reset() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
            s1[ch] = s2[ch] = 0.0f;
    }

    /** One sample of channel 0 or 1. */
    float processSample (int channel, float inputValue) noexcept
    {
        auto& ls1 = s1[channel];
        auto& ls2 = s2[channel];

        const float yHP = h * (inputValue - ls1 * (g + R2) - ls2);
        const float yBP = yHP * g + ls1;
        ls1 = yHP * g + yBP;
        const float yLP = yBP * g + ls2;
        ls2 = yBP * g + yLP;

        switch (filterType)
        {
            case Type::lowpass:
                return yLP;
            case Type::bandpass:
                return yBP;
            case Type::highpass:
                return yHP;
        }
        return yLP;
    }

    /** Both channels with their states held in registers over a run of samples: per channel the
        arithmetic of processSample. The type is the one the caller names (the loop's filters never change
        theirs after preparation). */
    struct Stereo
    {
        simd::FloatPair g, h, gR2, s1, s2;

        template <Type type>
        simd::FloatPair process (simd::FloatPair in) noexcept
        {
            const auto yHP = h * ((in - s1 * gR2) - s2);
            const auto yBP = yHP * g + s1;
            s1 = yHP * g + yBP;
            const auto yLP = yBP * g + s2;
            s2 = yBP * g + yLP;
            return type == Type::highpass ? yHP : (type == Type::bandpass ? yBP : yLP);
        }
    };

    Stereo loadStereo() const noexcept
    {
        return {simd::both (g), simd::both (h), simd::both (g + R2), simd::pairOf (s1[0], s1[1]),
                simd::pairOf (s2[0], s2[1])};
    }

    void storeStereo (const Stereo& stereo) noexcept
    {
        s1[0] = simd::leftOf (stereo.s1);
        s1[1] = simd::rightOf (stereo.s1);
        s2[0] = simd::leftOf (stereo.s2);
        s2[1] = simd::rightOf (stereo.s2);
    }

private:
    static bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (a)) == 0; }

    void update() noexcept
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    float s1[2]{}, s2[2]{};
    double sampleRate = 44100.0;
    Type filterType = Type::lowpass;
    float cutoffFrequency = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
};
