/*
 * Checks the saturation curve and its gain laws against fixed reference figures and against each
 * other. normalised builds settings with the peak scanned at norm 1 and then stored; two tables
 * check the norm, small-signal gain, wet compensation and make-up for each curve type at three
 * drives, and the curve's outputs at four inputs. Further tests cover saturation off, output
 * bounds, how the curve types relate, the scan cache, the processor's own curve, and the block
 * form against the scalar one.
 */
#include "EngineTestHelpers.h"

#include "engine/SaturationCurve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
saturation::Settings normalised (bool on, int type, float drive)
{
    // norm starts at 1 so scanPeak measures the unscaled curve.
    saturation::Settings s{on, type, saturation::driveFactorFor (drive), 1.0f};
    s.norm = saturation::scanPeak (s);
    return s;
}

// Rounded reference figures: compare to the printed digits.
void expectClose (float actual, float expected, const char* what)
{
    // Tolerance is 0.02% of the expected value plus 1e-6, so a zero expectation still has some
    // room.
    EXPECT_NEAR (actual, expected, std::abs (expected) * 2e-4f + 1e-6f) << what;
}
} // namespace

TEST (SaturationCurve, NormalisationAndGainLawsMatchTheReferenceTable)
{
    struct Case
    {
        int type;
        float drive, norm, smallSignalGain, wetAtCrazy0, wetAtCrazy1, makeUpAtCrazy0;
    };
    // In every row the wet at crazy 0 is 1/smallSignalGain (1/1.3130 = 0.76159) and the make-up
    // sqrt(smallSignalGain) capped at 2 (sqrt 1.3130 = 1.1459); the wet at crazy 1 depends only on
    // drive: 1, 1/1.175 = 0.85106 and 1/1.35 = 0.74074. Tape and tube share every figure.
    const Case cases[] = {
        {saturation::tape, 0.0f, 0.7615942f, 1.3130f, 0.76159f, 1.0f, 1.1459f},
        {saturation::tape, 0.5f, 0.9999998f, 7.9998f, 0.12500f, 0.85106f, 2.0f},
        {saturation::tape, 1.0f, 1.0f, 14.999f, 0.066672f, 0.74074f, 2.0f},
        {saturation::tube, 0.0f, 0.7615942f, 1.3130f, 0.76159f, 1.0f, 1.1459f},
        {saturation::tube, 0.5f, 0.9999998f, 7.9998f, 0.12500f, 0.85106f, 2.0f},
        {saturation::tube, 1.0f, 1.0f, 14.999f, 0.066672f, 0.74074f, 2.0f},
        {saturation::fuzz, 0.0f, 0.9976293f, 2.0031f, 0.49922f, 1.0f, 1.4153f},
        {saturation::fuzz, 0.5f, 1.0f, 15.898f, 0.062901f, 0.85106f, 2.0f},
        {saturation::fuzz, 1.0f, 1.0f, 29.643f, 0.033735f, 0.74074f, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " drive " << c.drive);
        const auto s = normalised (true, c.type, c.drive);
        expectClose (s.norm, c.norm, "norm");
        const float ssg = saturation::smallSignalGain (s);
        expectClose (ssg, c.smallSignalGain, "small-signal gain");
        const float g = saturation::driveCompensation (true, c.drive);
        expectClose (saturation::wetCompensationTarget (ssg, g, 0.0f), c.wetAtCrazy0, "wet at crazy 0");
        expectClose (saturation::wetCompensationTarget (ssg, g, 1.0f), c.wetAtCrazy1, "wet at crazy 1");
        expectClose (saturation::makeUpGainFor (ssg, 0.0f), c.makeUpAtCrazy0, "make-up at crazy 0");
        // Crazy 1 leaves no make-up in any row.
        EXPECT_FLOAT_EQ (saturation::makeUpGainFor (ssg, 1.0f), 1.0f);
    }
}

TEST (SaturationCurve, CurveOutputsMatchTheReferenceTable)
{
    struct Case
    {
        int type;
        float drive, atMinus1, atMinusHalf, atHalf, at1;
    };
    // Tape and tube agree at 0.5 and differ below zero; at full drive tube still gives only -0.83
    // at -1.
    const Case cases[] = {
        {saturation::tape, 0.0f, -1.0f, -0.60678f, 0.60678f, 1.0f},
        {saturation::tube, 0.0f, -0.55862f, -0.29941f, 0.60678f, 1.0f},
        {saturation::fuzz, 0.0f, -1.0f, -0.68998f, 0.68998f, 1.0f},
        {saturation::tube, 1.0f, -0.83f, -0.84456f, 1.0f, 1.0f},
        {saturation::fuzz, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " drive " << c.drive);
        const auto s = normalised (true, c.type, c.drive);
        expectClose (saturation::curve (-1.0f, s), c.atMinus1, "-1");
        expectClose (saturation::curve (-0.5f, s), c.atMinusHalf, "-0.5");
        expectClose (saturation::curve (0.5f, s), c.atHalf, "0.5");
        expectClose (saturation::curve (1.0f, s), c.at1, "1");
    }
}

TEST (SaturationCurve, OffOnlyClampsAndLeavesEveryLawAtOne)
{
    for (float drive : {0.0f, 0.6f, 1.0f})
    {
        const auto s = normalised (false, saturation::fuzz, drive);
        EXPECT_EQ (saturation::curve (1.5f, s), 1.0f);
        EXPECT_EQ (saturation::curve (-3.0f, s), -1.0f);
        EXPECT_EQ (saturation::curve (0.3f, s), 0.3f);
        EXPECT_EQ (s.norm, 1.0f);
        const float ssg = saturation::smallSignalGain (s);
        EXPECT_EQ (ssg, 1.0f);
        for (float crazy : {0.0f, 0.5f, 1.0f})
        {
            EXPECT_EQ (saturation::wetCompensationTarget (ssg, saturation::driveCompensation (false, drive), crazy),
                       1.0f);
            EXPECT_EQ (saturation::makeUpGainFor (ssg, crazy), 1.0f);
        }
    }
}

TEST (SaturationCurve, EveryCurveStaysWithinOneAndTreatsBeyondOneAsOne)
{
    // Types 5 and -3 lie outside the named ones. 6001 inputs run from -3 to 3, and ASSERT stops at
    // the first breach instead of reporting thousands.
    for (int type : {0, 1, 2, 5, -3})
        for (float drive : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        {
            const auto s = normalised (true, type, drive);
            for (int i = -3000; i <= 3000; ++i)
            {
                const float x = (float) i * 0.001f;
                const float y = saturation::curve (x, s);
                ASSERT_LE (std::abs (y), 1.0f) << type << " " << drive << " " << x;
            }
            // Inputs beyond ±1 must give exactly the output at ±1, and 0 must map to 0.
            EXPECT_EQ (saturation::curve (7.0f, s), saturation::curve (1.0f, s));
            EXPECT_EQ (saturation::curve (-7.0f, s), saturation::curve (-1.0f, s));
            EXPECT_EQ (saturation::curve (0.0f, s), 0.0f);
        }
}

TEST (SaturationCurve, TubeIsTapeAboveZeroAndSofterBelow)
{
    const auto tape = normalised (true, saturation::tape, 0.3f);
    const auto tube = normalised (true, saturation::tube, 0.3f);
    // Above zero tube must equal tape exactly; below zero its magnitude must be smaller.
    for (float x : {0.0f, 0.1f, 0.5f, 0.9f})
        EXPECT_EQ (saturation::curve (x, tube), saturation::curve (x, tape)) << x;
    for (float x : {-0.1f, -0.5f, -1.0f})
        EXPECT_LT (std::abs (saturation::curve (x, tube)), std::abs (saturation::curve (x, tape))) << x;
}

TEST (SaturationCurve, FuzzAtFullDriveClipsFromAboutSevenHundredths)
{
    const auto s = normalised (true, saturation::fuzz, 1.0f);
    // At full drive fuzz reaches full scale by 0.07 but not yet at 0.05.
    for (float x : {0.07f, 0.1f, 0.5f, 1.0f})
    {
        EXPECT_EQ (saturation::curve (x, s), 1.0f) << x;
        EXPECT_EQ (saturation::curve (-x, s), -1.0f) << x;
    }
    EXPECT_LT (saturation::curve (0.05f, s), 1.0f);
}

TEST (SaturationCurve, CrazyHalfwayIsTheGeometricMean)
{
    // Halfway, the wet is the geometric mean of its crazy 0 and crazy 1 values, sqrt(0.74074 /
    // 14.999) = 0.2222, and make-up is sqrt(2) on the way from 2 to 1.
    const auto s = normalised (true, saturation::tape, 1.0f);
    const float ssg = saturation::smallSignalGain (s);
    const float wet = saturation::wetCompensationTarget (ssg, saturation::driveCompensation (true, 1.0f), 0.5f);
    EXPECT_NEAR (wet, std::sqrt (0.74074f / 14.999f), 1e-4f);
    EXPECT_NEAR (wet, 0.2222f, 1e-4f);
    EXPECT_NEAR (saturation::makeUpGainFor (ssg, 0.5f), 1.4142f, 1e-4f);
}

TEST (SaturationCurve, TypesBeyondTheListSelectFuzz)
{
    const auto fuzz = normalised (true, saturation::fuzz, 0.4f);
    // Out-of-range types, such as 3, 7 and -1, must give the fuzz curve.
    for (int type : {3, 7, -1})
    {
        const auto other = normalised (true, type, 0.4f);
        for (float x : {-0.8f, -0.2f, 0.3f, 0.9f})
            EXPECT_EQ (saturation::curve (x, other), saturation::curve (x, fuzz)) << type << " " << x;
    }
}

TEST (SaturationCurve, ScanCacheFollowsEverySettingThatShapesTheCurve)
{
    saturation::ScanCache cache;
    // Consecutive settings differ in one field each (drive, type, on, then type and drive
    // together), and the last repeats the first, so a cache that ignored any field would return a
    // stale peak.
    const saturation::Settings variants[] = {
        {true, saturation::tape, 1.0f, 1.0f},  {true, saturation::tape, 8.0f, 1.0f},
        {true, saturation::fuzz, 8.0f, 1.0f},  {false, saturation::fuzz, 8.0f, 1.0f},
        {true, saturation::tube, 15.0f, 1.0f}, {true, saturation::tape, 1.0f, 1.0f},
    };
    for (const auto& s : variants)
        EXPECT_EQ (cache.peakFor (s), saturation::scanPeak (s));
}

TEST (SaturationCurve, ProcessorShapesWithTheSettingsOfItsLastBlock)
{
    // The expected values are the tube, full-drive row of the curve table.
    auto p = enginetest::makePrepared();
    enginetest::setParam (*p, "satType", 1.0f);
    enginetest::setParam (*p, "drive", 1.0f);
    enginetest::settle (*p, 64);
    EXPECT_NEAR (p->saturate (-0.5f), -0.84456f, 2e-5f);
    EXPECT_NEAR (p->saturate (-1.0f), -0.83f, 2e-5f);
    EXPECT_EQ (p->saturate (1.0f), 1.0f);

    // With saturation off the processor's curve only clamps.
    enginetest::setParam (*p, "sat", 0.0f);
    enginetest::settle (*p, 64);
    EXPECT_EQ (p->saturate (0.3f), 0.3f);
    EXPECT_EQ (p->saturate (1.5f), 1.0f);
}

TEST (SaturationCurve, BlockFormIsBitForBitTheScalarForm)
{
    float x[saturation::maxCurveBlock], y[saturation::maxCurveBlock];
    for (int i = 0; i < saturation::maxCurveBlock; ++i)
        x[i] = (float) (i - 32) * 0.041f + 0.003f; // -1.3 to 1.3, zero avoided on purpose, then added
    // x[32] would be 0.003; setting it to 0 tests zero itself.
    x[32] = 0.0f;
    for (int type : {0, 1, 2})
        for (bool on : {true, false})
            for (float drive : {0.0f, 0.37f, 1.0f})
            {
                const auto s = normalised (on, type, drive);
                saturation::curveBlock (x, y, saturation::maxCurveBlock, s);
                for (int i = 0; i < saturation::maxCurveBlock; ++i)
                    ASSERT_EQ (y[i], saturation::curve (x[i], s)) << type << " " << on << " " << drive << " " << x[i];
            }
}
