#pragma once

#include "engine/Simd.h"

#include <cmath>

/** sin (2 pi phase) for a phase that advances by a fixed increment per sample, computed by rotating a
    double-precision phasor. Started afresh from the true phase at regular intervals, so its drift stays
    far below a float step. */
struct SinePhasor
{
    static constexpr double twoPi = 6.283185307179586;
    /** Samples after which a running phasor is started afresh from the phase. */
    static constexpr int resyncInterval = 1024;

    double s = 0.0, c = 1.0, stepSin = 0.0, stepCos = 1.0;

    void start (double phase, double increment) noexcept
    {
        s = std::sin (twoPi * phase);
        c = std::cos (twoPi * phase);
        stepSin = std::sin (twoPi * increment);
        stepCos = std::cos (twoPi * increment);
    }

    /** sin (2 pi phase) for the current sample. */
    double value() const noexcept { return s; }

    void advance() noexcept
    {
        const double nextS = s * stepCos + c * stepSin;
        c = c * stepCos - s * stepSin;
        s = nextS;
    }
};

/** Two oscillators side by side, left and right, each with its phase in cycles (0 <= phase < 1) and a
    SinePhasor for its sine. With SSE2 both lanes of each value share one register; the plain form does
    the same operations lane by lane, so both give the same bits. */
class StereoSinePhasor
{
public:
    /** Both phases back to 0 with these per-sample increments (in cycles); the phasors start at the next
        sample. */
    void reset (double leftIncrement, double rightIncrement) noexcept
    {
#if TAMBLA_SIMD_SSE2
        phase = _mm_setzero_pd();
        increment = _mm_setr_pd (leftIncrement, rightIncrement);
#else
        phase[0] = phase[1] = 0.0;
        increment[0] = leftIncrement;
        increment[1] = rightIncrement;
#endif
        samplesUntilRestart = 0;
    }

    /** sin (2 pi phase) of both lanes as floats, then both phases advance by one sample. */
    simd::FloatPair next() noexcept
    {
        if (samplesUntilRestart == 0)
            restart();
        --samplesUntilRestart;
#if TAMBLA_SIMD_SSE2
        const simd::FloatPair sine{_mm_cvtpd_ps (s)};
        const __m128d one = _mm_set1_pd (1.0);
        phase = _mm_add_pd (phase, increment);
        phase = _mm_sub_pd (phase, _mm_and_pd (_mm_cmpge_pd (phase, one), one));
        const __m128d nextS = _mm_add_pd (_mm_mul_pd (s, stepCos), _mm_mul_pd (c, stepSin));
        c = _mm_sub_pd (_mm_mul_pd (c, stepCos), _mm_mul_pd (s, stepSin));
        s = nextS;
        return sine;
#else
        const simd::FloatPair sine{(float) lanes[0].value(), (float) lanes[1].value()};
        for (int lane = 0; lane < 2; ++lane)
        {
            phase[lane] += increment[lane];
            if (phase[lane] >= 1.0)
                phase[lane] -= 1.0;
            lanes[lane].advance();
        }
        return sine;
#endif
    }

    double leftPhase() const noexcept
    {
#if TAMBLA_SIMD_SSE2
        return _mm_cvtsd_f64 (phase);
#else
        return phase[0];
#endif
    }

    double rightPhase() const noexcept
    {
#if TAMBLA_SIMD_SSE2
        return high (phase);
#else
        return phase[1];
#endif
    }

private:
    /** Both phasors afresh from the true phases. */
    void restart() noexcept
    {
        samplesUntilRestart = SinePhasor::resyncInterval;
        SinePhasor left, right;
#if TAMBLA_SIMD_SSE2
        left.start (leftPhase(), _mm_cvtsd_f64 (increment));
        right.start (rightPhase(), high (increment));
        s = _mm_setr_pd (left.s, right.s);
        c = _mm_setr_pd (left.c, right.c);
        stepSin = _mm_setr_pd (left.stepSin, right.stepSin);
        stepCos = _mm_setr_pd (left.stepCos, right.stepCos);
#else
        left.start (phase[0], increment[0]);
        right.start (phase[1], increment[1]);
        lanes[0] = left;
        lanes[1] = right;
#endif
    }

#if TAMBLA_SIMD_SSE2
    static double high (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    __m128d phase = _mm_setzero_pd(), increment = _mm_setzero_pd();
    __m128d s = _mm_setzero_pd(), c = _mm_set1_pd (1.0), stepSin = _mm_setzero_pd(), stepCos = _mm_set1_pd (1.0);
#else

    double phase[2]{}, increment[2]{};
    SinePhasor lanes[2];
#endif
    int samplesUntilRestart = 0; // 0: start afresh at the next sample
};
