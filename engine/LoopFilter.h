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
    Type getType() const noexcept { return filterType; }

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

    float getCutoffFrequency() const noexcept { return cutoffFrequency; }
    float getResonance() const noexcept { return resonance; }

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

    /** One sample of both channels at once, as two processSample calls would give; the filter type is
        the one the caller names (the loop's filters never change theirs after preparation). */
    template <Type type>
    void processStereo (float& left, float& right) noexcept
    {
#if TAMBLA_SIMD_SSE2
        const __m128 gv = _mm_set1_ps (g), hv = _mm_set1_ps (h), gR2 = _mm_set1_ps (g + R2);
        const __m128 in = _mm_setr_ps (left, right, 0.0f, 0.0f);
        double state1, state2; // both channels' states as one 8-byte lane pair
        std::memcpy (&state1, s1, sizeof (state1));
        std::memcpy (&state2, s2, sizeof (state2));
        __m128 ls1 = _mm_castpd_ps (_mm_set_sd (state1));
        __m128 ls2 = _mm_castpd_ps (_mm_set_sd (state2));
        const __m128 yHP = _mm_mul_ps (hv, _mm_sub_ps (_mm_sub_ps (in, _mm_mul_ps (ls1, gR2)), ls2));
        const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, gv), ls1);
        ls1 = _mm_add_ps (_mm_mul_ps (yHP, gv), yBP);
        const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, gv), ls2);
        ls2 = _mm_add_ps (_mm_mul_ps (yBP, gv), yLP);
        state1 = _mm_cvtsd_f64 (_mm_castps_pd (ls1));
        state2 = _mm_cvtsd_f64 (_mm_castps_pd (ls2));
        std::memcpy (s1, &state1, sizeof (state1));
        std::memcpy (s2, &state2, sizeof (state2));
        const __m128 out = type == Type::highpass ? yHP : (type == Type::bandpass ? yBP : yLP);
        left = _mm_cvtss_f32 (out);
        right = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));
#else
        jassert (filterType == type);
        left = processSample (0, left);
        right = processSample (1, right);
#endif
    }

#if TAMBLA_SIMD_SSE2
    /** Both channels with their states held in registers over a run of samples: the same arithmetic as
        processStereo, without a trip through memory for the states on every sample. */
    struct Stereo
    {
        __m128 g, h, gR2, s1, s2;

        template <Type type>
        __m128 process (__m128 in) noexcept
        {
            const __m128 yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (in, _mm_mul_ps (s1, gR2)), s2));
            const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
            s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
            const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
            s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
            return type == Type::highpass ? yHP : (type == Type::bandpass ? yBP : yLP);
        }
    };

    Stereo loadStereo() const noexcept
    {
        double state1, state2;
        std::memcpy (&state1, s1, sizeof (state1));
        std::memcpy (&state2, s2, sizeof (state2));
        return {_mm_set1_ps (g), _mm_set1_ps (h), _mm_set1_ps (g + R2), _mm_castpd_ps (_mm_set_sd (state1)),
                _mm_castpd_ps (_mm_set_sd (state2))};
    }

    void storeStereo (const Stereo& stereo) noexcept
    {
        const double state1 = _mm_cvtsd_f64 (_mm_castps_pd (stereo.s1));
        const double state2 = _mm_cvtsd_f64 (_mm_castps_pd (stereo.s2));
        std::memcpy (s1, &state1, sizeof (state1));
        std::memcpy (s2, &state2, sizeof (state2));
    }
#endif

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
