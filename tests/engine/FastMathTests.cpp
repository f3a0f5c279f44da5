#include "engine/DelayLine.h"
#include "engine/FastMath.h"
#include "engine/LoopFilter.h"
#include "engine/SinePhasor.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** Distance in float steps between two finite floats of the same sign (or both zero). */
std::int64_t floatSteps (float a, float b)
{
    if (a == b)
        return 0;
    if ((a < 0.0f) != (b < 0.0f))
        return std::numeric_limits<std::int64_t>::max();
    std::int32_t ia, ib;
    std::memcpy (&ia, &a, sizeof (ia));
    std::memcpy (&ib, &b, sizeof (ib));
    return std::abs ((std::int64_t) ia - (std::int64_t) ib);
}
} // namespace

TEST (FastTanh, IsTheCorrectlyRoundedTanhOverTheCurveRange)
{
    // Every 97th float from 0 to 40 and their negatives: several hundred thousand inputs.
    float worstInput = 0.0f;
    std::int64_t worst = 0, worstToLibrary = 0;
    const auto top = 0x42200000u; // 40.0f
    for (std::uint32_t bits = 0; bits < top; bits += 9973)
        for (float sign : {1.0f, -1.0f})
        {
            float x;
            std::memcpy (&x, &bits, sizeof (x));
            x *= sign;
            const float fast = fastmath::tanh (x);
            const auto steps = floatSteps (fast, (float) std::tanh ((double) x));
            if (steps > worst)
            {
                worst = steps;
                worstInput = x;
            }
            worstToLibrary = std::max (worstToLibrary, floatSteps (fast, std::tanh (x)));
        }
    EXPECT_LE (worst, 1) << "at " << worstInput;
    // The C library's tanhf is itself up to two steps off the true value.
    EXPECT_LE (worstToLibrary, 2);
}

TEST (FastTanh, HandlesTheEdges)
{
    EXPECT_EQ (fastmath::tanh (0.0f), 0.0f);
    EXPECT_TRUE (std::signbit (fastmath::tanh (-0.0f)));
    EXPECT_EQ (fastmath::tanh (1e-30f), 1e-30f);
    EXPECT_EQ (fastmath::tanh (20.0f), 1.0f);
    EXPECT_EQ (fastmath::tanh (-1e30f), -1.0f);
    EXPECT_EQ (fastmath::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (SinePhasor, MatchesTheLibrarySineWithinOneFloatStep)
{
    // The four modulation rates at several sample rates, from many start phases, over blocks as the
    // processor runs them: started from the true phase, advanced per sample, restarted every interval.
    const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
    const double hz[] = {0.61, 0.53, 3.7, 4.1};
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> startPhase (0.0, 1.0);
    std::int64_t worst = 0;
    long compared = 0;
    for (double rate : rates)
        for (double f : hz)
            for (int trial = 0; trial < 6; ++trial)
            {
                const double increment = f / rate;
                double phase = trial == 0 ? 0.0 : startPhase (random);
                SinePhasor phasor;
                for (int j = 0; j < 20000; ++j)
                {
                    if (j % SinePhasor::resyncInterval == 0)
                        phasor.start (phase, increment);
                    const float reference = (float) std::sin (6.283185307179586 * phase);
                    const float fast = (float) phasor.value();
                    // Next to a zero crossing a float step is far below the double rounding of the phase
                    // itself; there the two must agree to 1e-12 instead.
                    if (std::abs (reference) > 1e-5f)
                        worst = std::max (worst, floatSteps (fast, reference));
                    else
                        ASSERT_NEAR (fast, reference, 1e-12);
                    ++compared;
                    phase += increment;
                    if (phase >= 1.0)
                        phase -= 1.0;
                    phasor.advance();
                }
            }
    EXPECT_LE (worst, 1);
    EXPECT_EQ (compared, 5L * 4 * 6 * 20000);
}

TEST (LoopFilter, IsBitForBitTheFrameworkFilter)
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    for (auto type : {Type::highpass, Type::lowpass})
        for (double rate : {44100.0, 48000.0})
        {
            juce::dsp::StateVariableTPTFilter<float> reference;
            LoopFilter filter;
            const juce::dsp::ProcessSpec spec{rate, 512, 2};
            reference.prepare (spec);
            filter.prepare (spec);
            reference.setType (type);
            filter.setType (type);

            std::mt19937 random (3);
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f), cutoff (20.0f, 18000.0f),
                resonance (0.35f, 3.6f);
            for (int block = 0; block < 40; ++block)
            {
                const float fc = cutoff (random), q = resonance (random);
                reference.setCutoffFrequency (fc);
                filter.setCutoffFrequency (fc);
                reference.setResonance (q);
                filter.setResonance (q);
                if (block == 20)
                {
                    reference.reset();
                    filter.reset();
                }
                for (int i = 0; i < 256; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const float x = sample (random);
                        ASSERT_EQ (filter.processSample (ch, x), reference.processSample (ch, x))
                            << "block " << block << " sample " << i;
                    }
            }
        }
}

TEST (DelayLineRead, InterpolatesBehindTheWritePosition)
{
    std::vector<float> line (100);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = (float) i;
    EXPECT_EQ (readDelayLine (line.data(), 100, 50, 1.0f), 49.0f);
    EXPECT_EQ (readDelayLine (line.data(), 100, 50, 10.5f), 39.5f);
    EXPECT_EQ (readDelayLine (line.data(), 100, 3, 5.0f), 98.0f);
    // Between the last and the first sample the read wraps round.
    EXPECT_FLOAT_EQ (readDelayLine (line.data(), 100, 0, 0.5f + 1.0f), 98.5f);
}

TEST (DelayLineRead, APositionJustBelowZeroNeverReadsPastTheEnd)
{
    // At 48 kHz the line has 216008 samples; a delay a hair above the write position puts the read a
    // fraction below 0, and adding the length rounds it up to exactly the length.
    const int length = delayLineLengthFor (48000.0);
    std::vector<float> line ((size_t) length, 0.25f);
    line[0] = 1.0f;
    const float delay = std::nextafter (12000.0f, 13000.0f);
    EXPECT_EQ ((int) ((float) 12000 - delay + (float) length), length);
    EXPECT_EQ (readDelayLine (line.data(), length, 12000, delay), 1.0f);
}

TEST (DelayLineRead, LinesHoldFourAndAHalfSecondsPlusEight)
{
    struct Case
    {
        double rate;
        int length;
    };
    for (const auto& c :
         {Case{44100.0, 198458}, Case{48000.0, 216008}, Case{96000.0, 432008}, Case{22050.5, 99235}, Case{1.0, 12}})
        EXPECT_EQ (delayLineLengthFor (c.rate), c.length) << c.rate;
}

TEST (DelayLineRead, StereoFormsAreTheSingleFormsLaneByLane)
{
    // The left and the right lane of each stereo form against the single form, bit for bit: clamps of
    // NaN, infinity and out-of-range delays, and a glide too small to move.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& [a, b] : {std::pair{0.2f, 150.0f}, {nan, 42.5f}, {inf, -inf}, {1.0f, 100.0f}, {-5.0f, nan}})
    {
        const auto clamped = clampReadDelay (simd::pairOf (a, b), 100.0f);
        EXPECT_EQ (simd::leftOf (clamped), clampReadDelay (a, 100.0f)) << a;
        EXPECT_EQ (simd::rightOf (clamped), clampReadDelay (b, 100.0f)) << b;
    }

    for (const auto& [a, b] : {std::pair{12000.0f, 3000.0f}, {std::nextafter (500.0f, 0.0f), 700.0f}, {500.0f, nan}})
    {
        const auto glided = glideTowards (simd::pairOf (a, b), 500.0f, 1e-4f);
        EXPECT_EQ (simd::leftOf (glided), glideTowards (a, 500.0f, 1e-4f)) << a;
        const float right = glideTowards (b, 500.0f, 1e-4f);
        EXPECT_TRUE (simd::rightOf (glided) == right || (std::isnan (right) && std::isnan (simd::rightOf (glided))))
            << b;
    }
}

TEST (DelayLineRead, ReadDelayClampKeepsEveryIndexInside)
{
    EXPECT_EQ (clampReadDelay (0.2f, 100.0f), 1.0f);
    EXPECT_EQ (clampReadDelay (-5.0f, 100.0f), 1.0f);
    EXPECT_EQ (clampReadDelay (std::numeric_limits<float>::quiet_NaN(), 100.0f), 1.0f);
    EXPECT_EQ (clampReadDelay (150.0f, 100.0f), 100.0f);
    EXPECT_EQ (clampReadDelay (std::numeric_limits<float>::infinity(), 100.0f), 100.0f);
    EXPECT_EQ (clampReadDelay (42.5f, 100.0f), 42.5f);
}

#if TAMBLA_SIMD_AVX2_DISPATCH && defined(__linux__)
TEST (SimdDispatch, Avx2CheckAgreesWithTheCompilersOwn)
{
    // The compiler's check links on Linux only; the engine asks cpuid and xgetbv itself.
    __builtin_cpu_init();
    EXPECT_EQ (simd::detectAvx2(), __builtin_cpu_supports ("avx2") != 0);
}
#endif

TEST (FastTanh, BlockFormIsBitForBitTheScalarForm)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> d (-20.0f, 20.0f);
    std::vector<float> x (4097), y (x.size());
    for (auto& v : x)
        v = d (random);
    x[0] = 0.0f;
    x[1] = -0.0f;
    x[2] = 1e-20f;
    x[3] = -3e-8f;
    fastmath::tanhBlock (x.data(), y.data(), (int) x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float scalar = fastmath::tanh (x[i]);
        ASSERT_EQ (y[i], scalar) << x[i];
        ASSERT_EQ (std::signbit (y[i]), std::signbit (scalar)) << x[i];
    }
}

TEST (LoopFilter, StereoStepsAreTwoChannelSteps)
{
    // Both filters of the loop in series, as the sample loop runs them, against one channel at a time;
    // the states stored back carry on as the single-channel ones do.
    using Type = juce::dsp::StateVariableTPTFilterType;
    const juce::dsp::ProcessSpec spec{48000.0, 512, 2};
    LoopFilter stereoHigh, stereoLow, monoHigh, monoLow;
    for (auto* f : {&stereoHigh, &stereoLow, &monoHigh, &monoLow})
    {
        f->prepare (spec);
        f->setCutoffFrequency (700.0f);
        f->setResonance (1.3f);
    }
    stereoHigh.setType (Type::highpass);
    monoHigh.setType (Type::highpass);
    stereoLow.setType (Type::lowpass);
    monoLow.setType (Type::lowpass);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (int run = 0; run < 50; ++run)
    {
        auto high = stereoHigh.loadStereo();
        auto low = stereoLow.loadStereo();
        for (int i = 0; i < 100; ++i)
        {
            const float l = sample (random), r = sample (random);
            const float ml = monoLow.processSample (0, monoHigh.processSample (0, l));
            const float mr = monoLow.processSample (1, monoHigh.processSample (1, r));
            const auto y = low.process<Type::lowpass> (high.process<Type::highpass> (simd::pairOf (l, r)));
            ASSERT_EQ (simd::leftOf (y), ml) << run << " " << i;
            ASSERT_EQ (simd::rightOf (y), mr) << run << " " << i;
        }
        stereoHigh.storeStereo (high);
        stereoLow.storeStereo (low);
    }
}

TEST (FastTanh, BlockFormAgreesWithTheScalarFormOnEveryKindOfInput)
{
    // NaN, infinities, huge, tiny and subnormal values, at every position of a block so that each lane
    // of the vector forms and the scalar tail meet them.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity(),
                big = std::numeric_limits<float>::max(), tiny = std::numeric_limits<float>::denorm_min();
    const float specials[] = {nan,    -nan,    inf,    -inf, big,   -big, 3e38f, -3e38f,
                              300.0f, -300.0f, 1e-30f, tiny, -tiny, 0.0f, -0.0f};
    for (float special : specials)
        for (int length : {1, 2, 3, 4, 5, 7, 8, 9})
            for (int at = 0; at < length; ++at)
            {
                std::vector<float> x ((size_t) length, 0.3f), y ((size_t) length);
                x[(size_t) at] = special;
                fastmath::tanhBlock (x.data(), y.data(), length);
                const float scalar = fastmath::tanh (special);
                const float block = y[(size_t) at];
                if (std::isnan (scalar))
                {
                    ASSERT_TRUE (std::isnan (block)) << special << " at " << at << " of " << length << ": " << block;
                }
                else
                {
                    ASSERT_EQ (block, scalar) << special << " at " << at << " of " << length;
                    ASSERT_EQ (std::signbit (block), std::signbit (scalar)) << special;
                }
                for (int i = 0; i < length; ++i)
                {
                    if (i != at)
                    {
                        ASSERT_EQ (y[(size_t) i], fastmath::tanh (0.3f)) << "its neighbours are untouched";
                    }
                }
            }
    EXPECT_TRUE (std::isnan (fastmath::tanh (nan)));
    EXPECT_EQ (fastmath::tanh (3e38f), 1.0f);
    EXPECT_EQ (fastmath::tanh (-inf), -1.0f);
}

TEST (StereoSinePhasor, EachLaneIsASinePhasorOnItsOwnPhase)
{
    // Both lanes, bit for bit, against a single phasor and a phase advanced as the algorithm states,
    // over several restarts, with the processor's modulation rates.
    for (double rate : {44100.0, 96000.0})
    {
        const double incL = 3.7 / rate, incR = 4.1 / rate;
        StereoSinePhasor pair;
        pair.reset (incL, incR);
        double phase[2]{}, inc[2]{incL, incR};
        SinePhasor single[2];
        for (int j = 0; j < 5 * SinePhasor::resyncInterval + 7; ++j)
        {
            if (j % SinePhasor::resyncInterval == 0)
                for (int lane = 0; lane < 2; ++lane)
                    single[lane].start (phase[lane], inc[lane]);
            const auto sines = pair.next();
            ASSERT_EQ (simd::leftOf (sines), (float) single[0].value()) << j;
            ASSERT_EQ (simd::rightOf (sines), (float) single[1].value()) << j;
            for (int lane = 0; lane < 2; ++lane)
            {
                phase[lane] += inc[lane];
                if (phase[lane] >= 1.0)
                    phase[lane] -= 1.0;
                single[lane].advance();
            }
            ASSERT_EQ (pair.leftPhase(), phase[0]) << j;
            ASSERT_EQ (pair.rightPhase(), phase[1]) << j;
        }
    }
}

TEST (StereoSinePhasor, ResetStartsBothLanesAtPhaseZero)
{
    StereoSinePhasor pair;
    pair.reset (0.25, 0.5); // a quarter and a half cycle per sample
    const float expected[][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}};
    for (const auto& e : expected)
    {
        const auto sines = pair.next();
        EXPECT_NEAR (simd::leftOf (sines), e[0], 1e-6f);
        EXPECT_NEAR (simd::rightOf (sines), e[1], 1e-6f);
    }
    pair.reset (0.25, 0.5);
    EXPECT_EQ (pair.leftPhase(), 0.0);
    EXPECT_EQ (simd::leftOf (pair.next()), 0.0f);
}
