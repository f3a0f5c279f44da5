/*
 * Checks the tempo-sync helpers against fixed tables. Division indices map to note lengths in
 * quarter notes, and a tempo plus a division gives a delay time held between 20 and 2000 ms. A raw
 * parameter value becomes an index from 0 to 7, and only tempos that are finite as floats are
 * accepted.
 */
#include "engine/TempoSync.h"

#include <gtest/gtest.h>

#include <limits>

TEST (TempoSync, DivisionsInQuarterNotes)
{
    const float expected[] = {0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 1.5f, 2.0f};
    // Equality is exact, so the helper must return these very floats; the values grow with the
    // index, from the shortest note at 0 to the longest at 7.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (divisionToBeats (i), expected[i]) << i;
    // Indices outside 0..7 clamp to the nearest end instead of reading past the table.
    EXPECT_EQ (divisionToBeats (-1), 0.25f);
    EXPECT_EQ (divisionToBeats (8), 2.0f);
    EXPECT_EQ (divisionToBeats (1000), 2.0f);
}

TEST (TempoSync, DelayTimeFollowsTheTempoWithinTwentyToTwoThousandMs)
{
    struct Case
    {
        float bpm;
        int division;
        float ms;
    };
    // Each case is 60000 / bpm times the beats, then clamped. For example, 120 bpm at index 2
    // gives 500 x 0.5 = 250 ms, 1000 bpm at index 0 gives 15 ms and is raised to 20, and 20 bpm at
    // index 7 gives 6000 ms and is cut to 2000.
    for (const auto& c : {Case{120.0f, 2, 250.0f}, Case{300.0f, 0, 50.0f}, Case{1000.0f, 0, 20.0f},
                          Case{20.0f, 7, 2000.0f}, Case{60.0f, 5, 1000.0f}, Case{90.0f, 4, 500.0f}})
        EXPECT_FLOAT_EQ (syncedDelayTimeMs (c.bpm, c.division), c.ms) << c.bpm << " " << c.division;

    // Tempos below 20 bpm count as 20.
    for (int division = 0; division < 8; ++division)
    {
        EXPECT_EQ (syncedDelayTimeMs (10.0f, division), syncedDelayTimeMs (20.0f, division));
        EXPECT_EQ (syncedDelayTimeMs (-50.0f, division), syncedDelayTimeMs (20.0f, division));
        EXPECT_EQ (syncedDelayTimeMs (0.0f, division), syncedDelayTimeMs (20.0f, division));
    }
    EXPECT_EQ (syncedDelayTimeMs (20.0f, 0), 750.0f);
}

TEST (TempoSync, DivisionParameterBecomesASafeIndex)
{
    struct Case
    {
        float value;
        int index;
    };
    // The value is truncated toward zero and clamped to 0..7: 2.9 gives 2, 9.5 and +infinity give
    // 7, and NaN falls to 0.
    for (const auto& c : {Case{2.0f, 2}, Case{2.9f, 2}, Case{0.0f, 0}, Case{-0.5f, 0}, Case{-3.0f, 0}, Case{7.0f, 7},
                          Case{9.5f, 7}, Case{1e30f, 7}, Case{std::numeric_limits<float>::infinity(), 7},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}})
        EXPECT_EQ (divisionIndexFromParameter (c.value), c.index) << c.value;
}

TEST (TempoSync, OnlyFiniteFloatTemposAreUsable)
{
    EXPECT_TRUE (isUsableTempo (120.0));
    EXPECT_TRUE (isUsableTempo (0.0));
    EXPECT_TRUE (isUsableTempo (-30.0));
    EXPECT_FALSE (isUsableTempo (std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE (isUsableTempo (std::numeric_limits<double>::infinity()));
    EXPECT_FALSE (isUsableTempo (-std::numeric_limits<double>::infinity()));
    // 1e300 is finite as a double but has no finite float value, so it is rejected, while zero and
    // negative tempos are accepted.
    EXPECT_FALSE (isUsableTempo (1e300));
}
