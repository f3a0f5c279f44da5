/*
 * Drives the processor end to end under gtest. Most tests build prepared processors through the
 * shared helpers, set parameters by id, and feed synthetic stereo signals through run: silence,
 * impulses, constants, seeded noise and sine bursts. They then check exact samples, peaks inside
 * time windows, or the atomics the processor publishes. The helpers in the anonymous namespace
 * generate those signals and compare results bit for bit. Every test that installs a local
 * TestPlayHead calls setPlayHead(nullptr) before the head goes out of scope.
 */
#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace enginetest;

namespace
{
// Non-finite values used to poison input samples, host tempo and time, and raw parameter values.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** Index of the first sample at or after `from` whose magnitude exceeds `threshold`, or -1. */
int firstAbove (const std::vector<float>& x, int from, float threshold)
{
    // Starting at `from` lets a test skip the impulse it sent. With threshold 0 the scan finds the
    // first sample that is not exactly zero, which is how tests show that nothing leaks out even
    // one sample early.
    for (int i = from; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > threshold)
            return i;
    // -1 also results when `from` is at or past the end.
    return -1;
}

// `at` must lie in [0, length). The defaults put 1 on the left and 0 on the right, so ping-pong
// checks can tell which side an echo lands on.
Stereo impulseAt (int length, int at, float left = 1.0f, float right = 0.0f)
{
    auto s = silence (length);
    s.left[(size_t) at] = left;
    s.right[(size_t) at] = right;
    return s;
}

// A steady level on both channels makes ramps and the limiter's settled value easy to read off
// single samples.
Stereo constant (int length, float value)
{
    return {std::vector<float> ((size_t) length, value), std::vector<float> ((size_t) length, value)};
}

// The fixed seed makes the noise reproducible, so two processors given the same seed see
// bit-identical input. Left and right draw alternately from one stream, so the channels differ.
Stereo noise (int length, float amplitude, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    auto s = silence (length);
    for (int i = 0; i < length; ++i)
    {
        s.left[(size_t) i] = d (random);
        s.right[(size_t) i] = d (random);
    }
    return s;
}

/** A processor that accepts any layout, to reach the blocks a real host could not produce. */
class AnyLayoutProcessor : public TamblaAudioProcessor
{
public:
    // Accepting every layout lets setPlayConfigDetails give this processor one output channel, a
    // layout the real class rejects in BusLayoutsNeedStereoOutAndMonoOrStereoIn.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

// Equal-power dry gain, cos(mix·π/2), with π/2 written as a float constant. For 0.4, the mix the
// start-up tests use, it gives about 0.809, as in the MixFollowsTheEqualPowerLaw table.
float mixDry (float mix) { return std::cos (mix * 1.5707964f); }

/** Both channels equal bit for bit; the first difference names its sample (counted from `offset`). */
::testing::AssertionResult sameSamples (const Stereo& a, const Stereo& b, int offset = 0)
{
    // Lengths are compared first, so the sample loop never indexes past the shorter buffer.
    if (a.left.size() != b.left.size() || a.right.size() != b.right.size())
        return ::testing::AssertionFailure() << "lengths differ";
    // Comparing with == means a NaN never matches anything, so any NaN fails the check, while +0
    // and -0 count as equal.
    for (size_t i = 0; i < a.left.size(); ++i)
        if (!(a.left[i] == b.left[i]) || !(a.right[i] == b.right[i]))
            return ::testing::AssertionFailure() << "sample " << offset + (int) i << ": " << a.left[i] << "/"
                                                 << a.right[i] << " against " << b.left[i] << "/" << b.right[i];
    return ::testing::AssertionSuccess();
}
} // namespace

// --- Start-up, preparation and blocks that cannot be processed ----------------------------------

TEST (Processing, FreshProcessorPublishesItsStartValues)
{
    // Never prepared, so these are the values published by the constructor alone.
    TamblaAudioProcessor p;
    EXPECT_EQ (p.hostBpm.load(), 120.0f);
    EXPECT_EQ (p.outPeakL.load(), 0.0f);
    EXPECT_EQ (p.outPeakR.load(), 0.0f);
    EXPECT_EQ (p.agcReductionDb.load(), 0.0f);
    EXPECT_FALSE (p.hostIsPlaying.load());
    EXPECT_EQ (p.hostTimeInSeconds.load(), 0.0);
    EXPECT_EQ (p.uiScale.load(), 0.0f);
    EXPECT_EQ (p.uiTint.load(), 0.0f);
    EXPECT_FALSE (p.uiNeg.load());
    EXPECT_FALSE (p.panicRequest.load());
    // The processor reports a 10 s tail to the host.
    EXPECT_EQ (p.getTailLengthSeconds(), 10.0);
}

TEST (Processing, BusLayoutsNeedStereoOutAndMonoOrStereoIn)
{
    TamblaAudioProcessor p;
    using Set = juce::AudioChannelSet;
    // One input bus and one output bus per case. Only mono or stereo in with stereo out is
    // accepted.
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    for (const auto& c :
         {Case{Set::stereo(), Set::stereo(), true}, Case{Set::mono(), Set::stereo(), true},
          Case{Set::stereo(), Set::mono(), false}, Case{Set::disabled(), Set::stereo(), false},
          Case{Set::create5point1(), Set::stereo(), false}, Case{Set::stereo(), Set::create5point1(), false}})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // checkBusesLayoutSupported routes through the processor's isBusesLayoutSupported.
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Four blocks are checked: not prepared, zero samples, a one-channel buffer, and a processor with
// one output channel. Each must leave the audio, the pending panic and the meter untouched.
TEST (Processing, UnprocessableBlocksStayUnchangedAndKeepPanicPending)
{
    const auto input = noise (256, 0.5f, 1);
    auto expectUntouched = [&] (TamblaAudioProcessor& p, juce::AudioBuffer<float>& buffer, const char* what)
    {
        // The meter is captured before the call, so any write to it during a skipped block shows
        // up as a difference.
        const auto peakL = p.outPeakL.load();
        // The flag is set before the call so the test can see that a skipped block does not
        // consume it.
        p.panicRequest = true;
        // A full copy allows an exact per-sample comparison afterwards.
        juce::AudioBuffer<float> copy (buffer);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), copy.getSample (ch, i)) << what;
        EXPECT_TRUE (p.panicRequest.load()) << what;
        EXPECT_EQ (p.outPeakL.load(), peakL) << what;
    };

    juce::AudioBuffer<float> stereo (2, 256);
    stereo.copyFrom (0, 0, input.left.data(), 256);
    stereo.copyFrom (1, 0, input.right.data(), 256);

    TamblaAudioProcessor unprepared;
    expectUntouched (unprepared, stereo, "not prepared");

    auto prepared = makePrepared();
    // This run leaves outPeakL above zero; an unchanged meter stuck at 0 would prove nothing.
    run (*prepared, noise (512, 0.5f, 2));
    ASSERT_GT (prepared->outPeakL.load(), 0.0f);
    juce::AudioBuffer<float> empty (2, 0);
    expectUntouched (*prepared, empty, "no samples");
    juce::AudioBuffer<float> oneChannel (1, 256);
    oneChannel.copyFrom (0, 0, input.left.data(), 256);
    expectUntouched (*prepared, oneChannel, "buffer of one channel");

    AnyLayoutProcessor monoOut;
    // One input and one output at 48 kHz. The stereo buffer passed below then has more channels
    // than this processor has outputs.
    monoOut.setPlayConfigDetails (1, 1, 48000.0, 256);
    ASSERT_EQ (monoOut.getTotalNumOutputChannels(), 1);
    monoOut.prepareToPlay (48000.0, 256);
    expectUntouched (monoOut, stereo, "one output channel");
}

TEST (Processing, RampsRiseOverThirtyMillisecondsAfterTheFirstPrepare)
{
    struct Case
    {
        double rate;
        int rampLength;
    };
    // 30 ms is 1323 samples at 44.1 kHz and 1440 at 48 kHz.
    for (const auto& c : {Case{44100.0, 1323}, Case{48000.0, 1440}})
    {
        auto p = makePrepared (c.rate);
        const auto out = run (*p, constant (3000, 0.5f));
        // Only the dry path is heard here: 3000 samples is well under the 250 ms delay, so no echo
        // returns within the block.
        const float settled = mixDry (0.4f) * 0.5f;
        // The ramp is linear and starts at 1/N of the target. At 48 kHz the first sample is
        // 0.809·0.5/1440, and sample 1439 is the first to reach the settled value exactly.
        EXPECT_EQ (out.left[(size_t) c.rampLength - 1], settled) << c.rate;
        EXPECT_LT (out.left[(size_t) c.rampLength - 2], settled) << c.rate;
        EXPECT_NEAR (out.left[0], settled / (float) c.rampLength, 1e-7f) << c.rate;
        EXPECT_EQ (out.left[2999], settled) << c.rate;
    }
}

// The test checks that a second prepareToPlay clears the delay lines, and that the output starts
// at the full dry level instead of ramping up from zero again.
TEST (Processing, PreparingAgainEmptiesTheLinesWithoutFadingFromZero)
{
    // An impulse goes in at line index 4810; were the lines kept, it would come back 250 ms later.
    auto p = makePrepared (48000.0);
    settle (*p);
    run (*p, impulseAt (2000, 10));
    p->prepareToPlay (48000.0, 256);

    const auto out = run (*p, constant (100, 0.5f));
    // The first sample after the second prepare already has the full dry gain, so the start-up
    // ramp does not run again.
    EXPECT_EQ (out.left[0], mixDry (0.4f) * 0.5f);

    // After the re-prepare the write position starts at 0 again: the kept impulse would sound at 16810.
    const auto later = run (*p, silence (20000));
    // The windows are shifted by 100 because the 100-sample constant block ran first.
    EXPECT_LT (peakIn (later.left, 16500 - 100, 17300 - 100), 1e-6f);
    EXPECT_LT (peakIn (later.right, 16500 - 100, 17300 - 100), 1e-6f);
    // The echo of the constant block sent after the re-prepare returns 12000 line samples later,
    // around index 11900 here.
    EXPECT_GT (peakIn (later.left, 12000 - 100, 12200), 0.01f); // the new input does come back
}

// Both processors are prepared for 64-sample blocks. One is fed 64-sample blocks and the other
// 8192-sample blocks, and their outputs must agree to 1e-5.
TEST (Processing, BlocksLargerThanPreparedAreProcessedAlike)
{
    auto small = makePrepared (48000.0, 64);
    auto large = makePrepared (48000.0, 64);
    setParam (*small, "wob", 1.0f);
    setParam (*large, "wob", 1.0f);
    const auto input = noise (48000, 0.3f, 5);
    const auto a = run (*small, input, 64);
    const auto b = run (*large, input, 8192);
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_NEAR (a.left[i], b.left[i], 1e-5f) << i;
        ASSERT_NEAR (a.right[i], b.right[i], 1e-5f) << i;
    }
}

// --- Delay time and tempo ------------------------------------------------------------------------

TEST (Processing, AnImpulseComesBackAfterTheDefaultQuarterSecond)
{
    // At 120 bpm the default quarter second is 11025 samples at 44.1 kHz and 12000 at 48 kHz.
    for (double rate : {44100.0, 48000.0})
    {
        auto p = makePrepared (rate);
        TestPlayHead head;
        head.bpm = 120.0;
        p->setPlayHead (&head);
        settle (*p, 2000);
        const int delay = (int) (rate * 0.25);
        const auto out = run (*p, impulseAt (delay + 1000, 100));
        // The impulse sits at 100; the first nonzero sample after it must be exactly 100 + delay.
        EXPECT_EQ (firstAbove (out.left, 101, 0.0f), 100 + delay) << rate;
        // Nothing at all reaches the right channel within the block.
        EXPECT_EQ (firstAbove (out.right, 101, 0.0f), -1) << rate; // ping-pong: the first echo is on the left
        p->setPlayHead (nullptr);
    }
}

TEST (Processing, TempoSyncAndTimeSetTheEchoAfterTheGlide)
{
    struct Case
    {
        std::optional<double> bpm;
        bool sync;
        int division;
        float timeMs;
        int delaySamples;
    };
    // Each case has a tempo (empty means the host reports none), sync on or off, a division index,
    // the time parameter, and the expected delay in samples at 48 kHz. The comments give the
    // clamping applied in each case.
    const Case cases[] = {
        {300.0, true, 0, 250.0f, 2400},         // 1/16 at 300 bpm: 50 ms
        {1000.0, true, 0, 250.0f, 960},         // 15 ms becomes 20 ms
        {10.0, true, 0, 250.0f, 36000},         // counts as 20 bpm: 750 ms
        {20.0, true, 7, 250.0f, 96000},         // 6000 ms becomes 2000 ms
        {120.0, true, 5, 250.0f, 24000},        // 1/4 at 120 bpm, reached from the start-up 250 ms
        {std::nullopt, true, 5, 250.0f, 24000}, // no tempo reported: 120 bpm
        {300.0, false, 0, 100.0f, 4800},        // sync off: the time parameter
    };
    for (const auto& c : cases)
    {
        auto p = makePrepared (48000.0);
        // Feedback 0 leaves a single echo per impulse. The feedback tests measure this argument as
        // the ratio between successive echoes.
        makeCleanLoop (*p, 0.0f);
        setParam (*p, "sync", c.sync ? 1.0f : 0.0f);
        setParam (*p, "div", (float) c.division);
        setParam (*p, "time", c.timeMs);
        TestPlayHead head;
        head.bpm = c.bpm;
        p->setPlayHead (&head);
        // 96000 samples is 2 s at 48 kHz.
        settle (*p, 96000); // the 80 ms glide has long arrived
        // The block is 200 samples longer than the delay, so the echo falls inside it.
        const auto out = run (*p, impulseAt (c.delaySamples + 200, 10));
        // The glide lands on the set delay exactly: nothing at all comes back a sample early.
        EXPECT_EQ (firstAbove (out.left, 11, 0.0f), 10 + c.delaySamples) << c.delaySamples;
        p->setPlayHead (nullptr);
    }
}

TEST (Processing, TheGlideReachesTheSetDelayWhereverItStarts)
{
    // A 1/4 note at 120 bpm is 24000 samples at 48 kHz. One instance glides there from the start-up
    // 250 ms, the other from 600 ms (1/4 at 100 bpm) after a tempo change; the glide must not stall a few
    // samples short on the side it came from, so both read exactly 24000 behind and sound the same.
    TestPlayHead fromStart, fromSlower;
    fromStart.bpm = 120.0;
    fromSlower.bpm = 100.0;
    // Both instances aim for a quarter note at 120 bpm but start their glides from different
    // delays.
    std::unique_ptr<TamblaAudioProcessor> processors[] = {makePrepared (48000.0), makePrepared (48000.0)};
    for (auto& p : processors)
    {
        makeCleanLoop (*p, 0.5f);
        setParam (*p, "div", 5.0f); // 1/4
    }
    processors[0]->setPlayHead (&fromStart);
    processors[1]->setPlayHead (&fromSlower);
    // Each instance receives 96000 samples of silence in total, so they reach the burst at the
    // same sample position, which sameSamples relies on.
    settle (*processors[0], 96000);
    settle (*processors[1], 48000);
    // The tempo changes halfway through, so this instance glides from 600 ms down to 500 ms.
    fromSlower.bpm = 120.0;
    settle (*processors[1], 48000);

    // 72500 samples holds the impulse and three echo periods of 24000.
    auto input = impulseAt (3 * 24000 + 500, 10);
    const auto burst = noise (2000, 0.5f, 3);
    // The noise burst at 4000 makes the comparison cover a dense signal, not just a single
    // impulse.
    std::copy (burst.left.begin(), burst.left.end(), input.left.begin() + 4000);
    std::copy (burst.right.begin(), burst.right.end(), input.right.begin() + 4000);
    const auto a = run (*processors[0], input);
    const auto b = run (*processors[1], input);

    EXPECT_EQ (firstAbove (a.left, 11, 0.0f), 10 + 24000);
    EXPECT_EQ (firstAbove (b.left, 11, 0.0f), 10 + 24000);
    // Bit-identical output proves both glides ended on the same read position.
    ASSERT_TRUE (sameSamples (a, b));
    for (auto& p : processors)
        p->setPlayHead (nullptr);
}

TEST (Processing, HostPositionIsPublishedAndNonFiniteValuesAreIgnored)
{
    auto p = makePrepared();
    TestPlayHead head;
    p->setPlayHead (&head);

    // Non-finite values reported from the start leave the start-up values of 120 bpm and 0 s in
    // place.
    head.bpm = notANumber;
    head.seconds = notANumber;
    settle (*p, 512);
    EXPECT_EQ (p->hostBpm.load(), 120.0f);
    EXPECT_EQ (p->hostTimeInSeconds.load(), 0.0);

    head.bpm = 140.0;
    head.seconds = 12.5;
    head.playing = true;
    settle (*p, 512);
    EXPECT_EQ (p->hostBpm.load(), 140.0f);
    EXPECT_EQ (p->hostTimeInSeconds.load(), 12.5);
    EXPECT_TRUE (p->hostIsPlaying.load());

    // 1e300 is a finite double but lies outside the float range; it is rejected like the
    // non-finite values.
    for (double bad : {(double) notANumber, (double) infinity, -(double) infinity, 1e300})
    {
        head.bpm = bad;
        settle (*p, 512);
        EXPECT_EQ (p->hostBpm.load(), 140.0f) << bad;
    }
    for (double bad : {(double) notANumber, (double) infinity, -(double) infinity})
    {
        head.seconds = bad;
        settle (*p, 512);
        EXPECT_EQ (p->hostTimeInSeconds.load(), 12.5) << bad;
    }

    // A position without tempo or time leaves them standing; one without anything leaves all.
    head.bpm.reset();
    head.seconds.reset();
    head.playing = false;
    settle (*p, 512);
    EXPECT_EQ (p->hostBpm.load(), 140.0f);
    EXPECT_FALSE (p->hostIsPlaying.load());
    // With no position at all, even a playing flag is ignored, so hostIsPlaying stays false.
    head.hasPosition = false;
    head.playing = true;
    settle (*p, 512);
    EXPECT_FALSE (p->hostIsPlaying.load());
    p->setPlayHead (nullptr);
}

// The tempo is NaN from the very first block, yet sync still produces a 12000-sample quarter note,
// which is 120 bpm at 48 kHz.
TEST (Processing, NonFiniteTempoKeepsTheLastTempoForSync)
{
    auto p = makePrepared();
    TestPlayHead head;
    head.bpm = notANumber;
    p->setPlayHead (&head);
    settle (*p, 2000);
    const auto out = run (*p, impulseAt (13000, 100));
    EXPECT_EQ (firstAbove (out.left, 101, 0.0f), 100 + 12000);
    // NaN must not reach the audio through the tempo.
    for (float x : out.left)
        ASSERT_TRUE (std::isfinite (x));
    p->setPlayHead (nullptr);
}

// --- Feedback -------------------------------------------------------------------------------------

TEST (Processing, FeedbackCapsFollowSaturationAutoGainAndTransport)
{
    struct Case
    {
        const char* name;
        bool sat, agc;
        float fb, crazy;
        bool playThenStop;
        float ratio;
    };
    // The expected echo-to-echo ratios are: 0.97 when saturation and auto gain are both off; 0.85
    // after the transport stops; and the full 1.1 when crazy is 0.01 even after a stop, but not
    // when it is 0.005.
    const Case cases[] = {
        {"both off: capped", false, false, 1.1f, 0.0f, false, 0.97f},
        {"auto gain on", false, true, 1.1f, 0.0f, false, 1.1f},
        {"saturation on", true, false, 1.1f, 0.0f, false, 1.1f},
        {"below the cap", false, true, 0.9f, 0.0f, false, 0.9f},
        {"after a stop", false, true, 1.1f, 0.0f, true, 0.85f},
        {"after a stop, both off", false, false, 1.1f, 0.0f, true, 0.85f},
        {"after a stop, crazy 0.01", false, true, 1.1f, 0.01f, true, 1.1f},
        {"after a stop, crazy 0.005", false, true, 1.1f, 0.005f, true, 0.85f},
    };
    for (const auto& c : cases)
    {
        auto p = makePrepared (48000.0);
        makeCleanLoop (*p, c.fb);
        setParam (*p, "sat", c.sat ? 1.0f : 0.0f);
        setParam (*p, "agc", c.agc ? 1.0f : 0.0f);
        setParam (*p, "crazy", c.crazy);
        TestPlayHead head;
        p->setPlayHead (&head);
        // Playing for 512 samples and then stopping puts the processor in its after-stop state
        // before the measurement.
        if (c.playThenStop)
        {
            head.playing = true;
            settle (*p, 512);
            head.playing = false;
        }
        settle (*p, 4800);

        // Quiet enough that auto gain and the curve stay linear.
        const auto burst = sineBurst (4 * 12000 + 2000, 0, 1000.0, 48000.0, 0.01f, 40);
        const auto out = run (*p, {burst, burst});
        // Echoes come every 12000 samples at 48 kHz. e1 to e3 are the peaks of the first three
        // echoes, each read in a 2500-sample window.
        const float e1 = peakIn (out.left, 12000, 14500), e2 = peakIn (out.left, 24000, 26500),
                    e3 = peakIn (out.left, 36000, 38500);
        // A 1.5% tolerance, relative to the expected ratio.
        EXPECT_NEAR (e2 / e1, c.ratio, c.ratio * 0.015f) << c.name;
        EXPECT_NEAR (e3 / e2, c.ratio, c.ratio * 0.015f) << c.name;
        p->setPlayHead (nullptr);
    }
}

// After a long stop, playing again restores the full 1.1 ratio. 0.0165 is 1.5% of 1.1.
TEST (Processing, TheStopCapLastsUntilTheHostPlaysAgain)
{
    auto p = makePrepared (48000.0);
    makeCleanLoop (*p, 1.1f);
    setParam (*p, "agc", 1.0f);
    TestPlayHead head;
    p->setPlayHead (&head);
    head.playing = true;
    settle (*p, 512);
    head.playing = false;
    settle (*p, 48000); // a long stop
    head.playing = true;
    settle (*p, 4800);

    const auto burst = sineBurst (3 * 12000 + 2000, 0, 1000.0, 48000.0, 0.01f, 40);
    const auto out = run (*p, {burst, burst});
    EXPECT_NEAR (peakIn (out.left, 24000, 26500) / peakIn (out.left, 12000, 14500), 1.1f, 0.0165f);
    p->setPlayHead (nullptr);
}

TEST (Processing, PingPongAlternatesSidesAndDecaysByTheFeedback)
{
    auto p = makePrepared (48000.0);
    makeCleanLoop (*p, 0.5f);
    setParam (*p, "pingpong", 1.0f);
    settle (*p);

    const auto burst = sineBurst (6 * 12000 + 2000, 0, 1000.0, 48000.0, 0.4f, 40);
    const auto out = run (*p, {burst, std::vector<float> (burst.size(), 0.0f)});
    // After the first echo, each one is half the previous because feedback is 0.5.
    float expected = 0.2f; // the mono average of a left-only input
    for (int k = 1; k <= 5; ++k)
    {
        const int from = k * 12000, to = from + 2500;
        // Odd-numbered echoes land on the left and even-numbered ones on the right.
        const auto& active = k % 2 == 1 ? out.left : out.right;
        const auto& quiet = k % 2 == 1 ? out.right : out.left;
        EXPECT_NEAR (peakIn (active, from, to), expected, expected * 0.015f) << "echo " << k;
        // The silent side must stay below 0.1% of the active side.
        EXPECT_LT (peakIn (quiet, from, to), expected * 1e-3f) << "echo " << k;
        expected *= 0.5f;
    }
}

// --- Panic ----------------------------------------------------------------------------------------

TEST (Processing, PanicSilencesTheLinesOnceAndOnlyOnce)
{
    auto p = makePrepared();
    setParam (*p, "fb", 0.9f);
    settle (*p);
    run (*p, noise (6000, 0.5f, 9));

    // The request is raised after the lines hold 6000 samples of noise with feedback 0.9.
    p->panicRequest = true;
    const auto out = run (*p, silence (60000));
    // Processing a block consumes the request.
    EXPECT_FALSE (p->panicRequest.load());
    // All 60000 samples are exactly zero: nothing stored before the panic comes back.
    EXPECT_EQ (peakIn (out.left, 0, 60000), 0.0f);
    EXPECT_EQ (peakIn (out.right, 0, 60000), 0.0f);

    // Without the panic the same history keeps echoing.
    auto q = makePrepared();
    setParam (*q, "fb", 0.9f);
    settle (*q);
    run (*q, noise (6000, 0.5f, 9));
    EXPECT_GT (peakIn (run (*q, silence (60000)).left, 0, 60000), 0.01f);
}

// --- Output mix -----------------------------------------------------------------------------------

TEST (Processing, MixFollowsTheEqualPowerLaw)
{
    struct Case
    {
        float mix, dry, wet;
    };
    // dry = cos(mix·π/2) and wet = sin(mix·π/2). For example, 0.5 gives 0.7071 for both.
    for (const auto& c : {Case{0.4f, 0.809017f, 0.587785f}, Case{0.0f, 1.0f, 0.0f}, Case{1.0f, 0.0f, 1.0f},
                          Case{0.5f, 0.707107f, 0.707107f}})
    {
        auto p = makePrepared (48000.0);
        makeCleanLoop (*p, 0.0f);
        setParam (*p, "dryKill", 0.0f);
        setParam (*p, "mix", c.mix);
        settle (*p);

        const auto burst = sineBurst (15000, 0, 1000.0, 48000.0, 0.5f, 40);
        const auto out = run (*p, {burst, burst});
        // The first 960 samples (20 ms) come before any echo, so they show the dry gain alone.
        for (int i = 0; i < 960; ++i)
            ASSERT_NEAR (out.left[(size_t) i], c.dry * burst[(size_t) i], 1e-6f) << c.mix;
        // The first echo of the 0.5 burst peaks at 0.5 times the wet gain.
        EXPECT_NEAR (peakIn (out.left, 12000, 14500), 0.5f * c.wet, 0.005f) << c.mix;
    }
}

TEST (Processing, KillDryRemovesTheDryUnlessBypassIsOn)
{
    struct Case
    {
        bool bypass;
        float gain;
    };
    // Kill dry silences the input exactly, unless bypass is on, in which case the input passes at
    // gain 1. Within 6000 samples no echo has returned yet.
    for (const auto& c : {Case{false, 0.0f}, Case{true, 1.0f}})
    {
        auto p = makePrepared();
        setParam (*p, "dryKill", 1.0f);
        setParam (*p, "bypass", c.bypass ? 1.0f : 0.0f);
        settle (*p);
        const auto in = noise (6000, 0.5f, 4);
        const auto out = run (*p, in);
        for (size_t i = 0; i < in.left.size(); ++i)
            ASSERT_EQ (out.left[i], c.gain * in.left[i]) << i;
    }
}

TEST (Processing, BypassPassesTheInputWhileTheEchoesKeepRunning)
{
    auto bypassed = makePrepared();
    setParam (*bypassed, "bypass", 1.0f);
    settle (*bypassed);
    const auto burst = sineBurst (20000, 0, 1000.0, 48000.0, 0.5f, 40);
    // Run in 512-sample blocks while bypassed; the first 6000 samples must equal the input
    // exactly.
    const auto first = run (*bypassed, {burst, burst}, 512);
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ (first.left[(size_t) i], burst[(size_t) i]) << i;

    // Switched off before the echo returns: the echo is there, as if bypass had never been on.
    auto plain = makePrepared();
    settle (*plain);
    run (*plain, {burst, burst});
    setParam (*bypassed, "bypass", 0.0f);
    const auto second = run (*bypassed, silence (20000));
    const auto referenceSecond = run (*plain, silence (20000));
    EXPECT_GT (peakIn (referenceSecond.left, 0, 20000), 0.001f);
    // The first 2000 samples after the switch are left out of the comparison.
    for (int i = 2000; i < 20000; ++i)
        ASSERT_NEAR (second.left[(size_t) i], referenceSecond.left[(size_t) i], 1e-6f) << i;
}

// A constant input of 0.99 is still limited under bypass.
TEST (Processing, BypassStillLimitsLoudInput)
{
    auto p = makePrepared();
    setParam (*p, "bypass", 1.0f);
    settle (*p);
    const auto out = run (*p, constant (4800, 0.99f));
    EXPECT_LT (out.left[4799], 0.9f);
    // 0.8912509 is 10^(−1/20), one decibel below full scale.
    EXPECT_NEAR (out.left[4799], 0.8912509f, 0.002f);
}

TEST (Processing, WidthZeroPutsTheAverageOnBothSides)
{
    auto p = makePrepared();
    makeCleanLoop (*p, 0.3f);
    setParam (*p, "width", 0.0f);
    settle (*p);
    const auto burst = sineBurst (26000, 0, 1000.0, 48000.0, 0.4f, 40);
    // Left-only input at 0.4. With width 0 both sides carry the average, 0.2, and the two sides
    // are equal bit for bit.
    const auto out = run (*p, {burst, std::vector<float> (burst.size(), 0.0f)});
    EXPECT_NEAR (peakIn (out.left, 12000, 14500), 0.2f, 0.003f);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ (out.left[i], out.right[i]) << i;
}

TEST (Processing, PanIsABalanceOnTheWetSide)
{
    struct Case
    {
        float pan, left, right;
    };
    // Pan acts as a balance: the side panned towards stays at gain 1 and the other is scaled. Pan
    // 0.5 gives left 0.5, pan −0.25 gives right 0.75.
    for (const auto& c :
         {Case{1.0f, 0.0f, 1.0f}, Case{0.5f, 0.5f, 1.0f}, Case{-1.0f, 1.0f, 0.0f}, Case{-0.25f, 1.0f, 0.75f}})
    {
        auto p = makePrepared();
        makeCleanLoop (*p, 0.0f);
        setParam (*p, "pan", c.pan);
        settle (*p);
        const auto burst = sineBurst (15000, 0, 1000.0, 48000.0, 0.4f, 40);
        const auto out = run (*p, {burst, burst});
        // Comparing left·gR with right·gL checks the gain ratio without dividing by samples near
        // zero crossings.
        if (c.left > 0.0f && c.right > 0.0f)
        {
            for (int i = 12000; i < 14500; ++i)
                ASSERT_FLOAT_EQ (out.left[(size_t) i] * c.right, out.right[(size_t) i] * c.left) << c.pan << " " << i;
        }
        if (c.left == 0.0f)
        {
            EXPECT_EQ (peakIn (out.left, 12000, 14500), 0.0f);
        }
        if (c.right == 0.0f)
        {
            EXPECT_EQ (peakIn (out.right, 12000, 14500), 0.0f);
        }
        // The louder side always carries the full 0.4 echo.
        EXPECT_NEAR (std::max (peakIn (out.left, 12000, 14500), peakIn (out.right, 12000, 14500)), 0.4f, 0.006f);
    }
}

TEST (Processing, DuckingHidesTheEchoesWhileTheInputPlays)
{
    for (float duck : {1.0f, 0.0f})
    {
        auto p = makePrepared();
        makeCleanLoop (*p, 0.0f);
        setParam (*p, "duck", duck);
        settle (*p);
        auto left = sineBurst (15000, 0, 1000.0, 48000.0, 0.5f, 40);
        const auto keyedIn = sineBurst (15000, 11000, 1000.0, 48000.0, 0.5f, 60, false);
        // From sample 11000 the input is the second burst, so input is still sounding when the
        // first echo is due at 12000.
        for (size_t i = 11000; i < left.size(); ++i)
            left[i] = keyedIn[i];
        const auto out = run (*p, {left, left});
        const float echo = peakIn (out.left, 12000, 13000);
        if (duck > 0.0f)
        {
            EXPECT_EQ (echo, 0.0f);
        }
        else
        {
            EXPECT_GT (echo, 0.4f);
        }
    }
}

TEST (Processing, MonoInputIsCopiedToBothChannels)
{
    TamblaAudioProcessor p;
    // One input and two outputs. Parameters are set before prepareToPlay.
    p.setPlayConfigDetails (1, 2, 48000.0, 512);
    ASSERT_EQ (p.getTotalNumInputChannels(), 1);
    setParam (p, "wob", 0.0f);
    setParam (p, "pingpong", 0.0f);
    p.prepareToPlay (48000.0, 512);
    auto in = noise (20000, 0.4f, 8);
    // The second input channel is filled with 0.9. Identical outputs show it is ignored and the
    // single input is copied to both sides.
    std::fill (in.right.begin(), in.right.end(), 0.9f); // whatever the host leaves there
    const auto out = run (p, in);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ (out.left[i], out.right[i]) << i;
    // Echoes are present as well, so the equality is not just silence on both sides.
    EXPECT_GT (peakIn (out.left, 12000, 20000), 0.01f);
}

// --- Published values -----------------------------------------------------------------------------

TEST (Processing, MetersFallByFourFifthsPerBlock)
{
    auto p = makePrepared();
    setParam (*p, "bypass", 1.0f);
    settle (*p);
    // With bypass on, a 256-sample block at 0.8 sets the meter to exactly 0.8.
    run (*p, constant (256, 0.8f), 256);
    float expected = 0.8f;
    EXPECT_EQ (p->outPeakL.load(), expected);
    for (int block = 0; block < 5; ++block)
    {
        // Each silent 128-sample block multiplies the meter by 0.8 once, so the decay is per
        // block, not per sample. The test repeats the same float multiplication to compare
        // exactly.
        run (*p, silence (128), 128);
        expected = expected * 0.8f;
        EXPECT_EQ (p->outPeakL.load(), expected) << block;
        EXPECT_EQ (p->outPeakR.load(), expected) << block;
    }
}

TEST (Processing, AutoGainReductionStaysBetweenMinusSixtyAndZero)
{
    {
        // Auto gain off: the reduction stays at 0 even for loud noise.
        auto p = makePrepared();
        setParam (*p, "agc", 0.0f);
        run (*p, noise (48000, 0.9f, 1));
        EXPECT_EQ (p->agcReductionDb.load(), 0.0f);
    }
    {
        auto p = makePrepared();
        // Auto gain on by default, but the noise at 0.01 is too quiet to cause any reduction.
        run (*p, noise (24000, 0.01f, 2));
        EXPECT_EQ (p->agcReductionDb.load(), 0.0f);
    }
    {
        // Extreme drive, crazy and feedback 1.1 push the reduction below −3 dB within 200 blocks
        // of 512, while it stays within [−60, 0].
        auto p = makePrepared();
        setParam (*p, "satType", 2.0f);
        setParam (*p, "drive", 1.0f);
        setParam (*p, "crazy", 1.0f);
        setParam (*p, "fb", 1.1f);
        float lowest = 0.0f;
        const auto in = noise (512, 0.9f, 3);
        for (int block = 0; block < 200; ++block)
        {
            run (*p, in);
            const float db = p->agcReductionDb.load();
            ASSERT_LE (db, 0.0f);
            ASSERT_GE (db, -60.0f);
            lowest = std::min (lowest, db);
        }
        EXPECT_LT (lowest, -3.0f);
    }
}

// --- Robustness -----------------------------------------------------------------------------------

TEST (Processing, OutputStaysFiniteAndWithinOneUnderExtremeSettings)
{
    auto p = makePrepared();
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>>{{"fb", 1.1f},
                                                                                        {"res", 14.0f},
                                                                                        {"satType", 2.0f},
                                                                                        {"drive", 1.0f},
                                                                                        {"crazy", 1.0f},
                                                                                        {"agc", 0.0f},
                                                                                        {"wob", 1.0f},
                                                                                        {"sync", 0.0f},
                                                                                        {"time", 20.0f},
                                                                                        {"lp", 18000.0f}})
        setParam (*p, id, value);
    // Noise with amplitude 4 is far above full scale. Writing the bound inside ASSERT_TRUE also
    // fails on a NaN, since any comparison with NaN is false.
    const auto out = run (*p, noise (96000, 4.0f, 11));
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::abs (out.left[i]) <= 1.0f) << i;
        ASSERT_TRUE (std::abs (out.right[i]) <= 1.0f) << i;
    }
}

TEST (Processing, NonFiniteInputSamplesEnterAsSilence)
{
    auto clean = makePrepared();
    auto poisoned = makePrepared();
    auto in = noise (40000, 0.5f, 6);
    auto bad = in;
    // At samples 100, 5000 and 5001 the clean input gets zeros. The poisoned input gets NaN on the
    // left and ±infinity on the right, and the two outputs must match bit for bit.
    for (size_t i : {100u, 5000u, 5001u})
    {
        in.left[i] = in.right[i] = 0.0f;
        bad.left[i] = notANumber;
        bad.right[i] = i == 5000u ? infinity : -infinity;
    }
    const auto a = run (*clean, in);
    const auto b = run (*poisoned, bad);
    ASSERT_TRUE (sameSamples (a, b));
}

TEST (Processing, HugeFiniteInputLeavesTheLoopAsItWas)
{
    // A block of values near the top of the float range, with alternating signs so that the sums, the
    // interpolated reads and the filters would overflow. Afterwards the output must be finite, and ten
    // seconds later an impulse must echo as it does in a processor that never saw the block: no line,
    // filter or envelope may keep an infinity or a NaN.
    const float big = std::numeric_limits<float>::max();
    // Alternating signs at values near the float maximum.
    auto loud = silence (512);
    for (size_t i = 0; i < loud.left.size(); ++i)
    {
        loud.left[i] = i % 2 == 0 ? 3e38f : -big;
        loud.right[i] = i % 3 == 0 ? -3e38f : big;
    }
    // The first entry is empty, so the defaults are tested too.
    const std::vector<std::pair<const char*, float>> settings[] = {
        {},
        {{"pingpong", 0.0f}, {"fb", 0.6f}},
        {{"satType", 2.0f}, {"drive", 1.0f}, {"agc", 0.0f}},
        {{"sat", 0.0f}, {"agc", 0.0f}, {"res", 14.0f}, {"hp", 2000.0f}, {"lp", 400.0f}},
        {{"satType", 1.0f}, {"crazy", 1.0f}, {"wob", 1.0f}},
    };
    for (size_t c = 0; c < std::size (settings); ++c)
    {
        SCOPED_TRACE (c);
        auto hit = makePrepared();
        auto spared = makePrepared();
        for (auto* p : {hit.get(), spared.get()})
            for (const auto& [id, value] : settings[c])
                setParam (*p, id, value);

        const auto hitOut = run (*hit, loud);
        // The spared processor receives the same number of samples, so both stay aligned for the
        // comparison afterwards.
        run (*spared, silence (512));
        for (size_t i = 0; i < hitOut.left.size(); ++i)
        {
            ASSERT_TRUE (std::abs (hitOut.left[i]) <= 1.0f) << i << ": " << hitOut.left[i];
            ASSERT_TRUE (std::abs (hitOut.right[i]) <= 1.0f) << i << ": " << hitOut.right[i];
        }
        // 480000 samples is 10 s at 48 kHz. The last second of that tail must be below 1e-6.
        const auto tail = run (*hit, silence (480000));
        EXPECT_LT (peakIn (tail.left, 432000, 480000), 1e-6f);
        EXPECT_LT (peakIn (tail.right, 432000, 480000), 1e-6f);
        run (*spared, silence (480000));

        // Impulse of 0.5 left and 0.25 right at sample 100.
        const auto impulse = impulseAt (48000, 100, 0.5f, 0.25f);
        const auto a = run (*hit, impulse);
        const auto b = run (*spared, impulse);
        EXPECT_GT (peakIn (b.left, 200, 48000), 1e-4f) << "the impulse does echo";
        for (size_t i = 0; i < a.left.size(); ++i)
        {
            ASSERT_NEAR (a.left[i], b.left[i], 1e-6f) << i;
            ASSERT_NEAR (a.right[i], b.right[i], 1e-6f) << i;
        }
    }
}

TEST (Processing, ParameterValuesThatAreNotFiniteAreNeverUsed)
{
    // A host can write NaN or an infinity into any parameter (the framework passes a NaN through to the
    // plain value the engine reads). The engine keeps the last finite value it used, the default before
    // any, so the output is exactly that of a processor that never saw the bad value, whether it comes
    // with the first block or later.
    auto input = silence (48000);
    // The noise burst at 100 and a single 0.8 sample at 20000 give both halves of the 48000-sample
    // input something to echo.
    const auto burst = noise (3000, 0.5f, 21);
    std::copy (burst.left.begin(), burst.left.end(), input.left.begin() + 100);
    std::copy (burst.right.begin(), burst.right.end(), input.right.begin() + 100);
    input.left[20000] = 0.8f;
    const int half = 24000;
    auto firstHalf = [&] (const Stereo& s) {
        return Stereo{{s.left.begin(), s.left.begin() + half}, {s.right.begin(), s.right.begin() + half}};
    };
    auto secondHalf = [&] (const Stereo& s) {
        return Stereo{{s.left.begin() + half, s.left.end()}, {s.right.begin() + half, s.right.end()}};
    };

    // Each parameter is tested with three bad values, each stored either before the first block or
    // between the two halves.
    for (const auto& spec : parameterTable)
        for (float bad : {notANumber, infinity, -infinity})
            for (bool later : {false, true})
            {
                SCOPED_TRACE (std::string (spec.id) + " at " + std::to_string (bad) + (later ? " later" : " first"));
                TamblaAudioProcessor expectedProcessor, actualProcessor;
                auto* expected = &expectedProcessor;
                auto* actual = &actualProcessor;
                for (auto* p : {expected, actual})
                    p->prepareToPlay (48000.0, 512);
                // Later: a finite value other than the default is used first, and must be kept.
                auto* param = expected->apvts.getParameter (spec.id);
                // 0.7 on the normalised scale, converted to a plain value; if that equals the
                // default, 0.2 is used instead, so the kept value differs from the default.
                float earlier = param->convertFrom0to1 (0.7f);
                if (earlier == spec.defaultValue)
                    earlier = param->convertFrom0to1 (0.2f);
                if (later)
                    for (auto* p : {expected, actual})
                        setParam (*p, spec.id, earlier);

                const auto a1 = run (*expected, firstHalf (input), 256);
                if (!later)
                    actual->apvts.getRawParameterValue (spec.id)->store (bad);
                const auto b1 = run (*actual, firstHalf (input), 256);
                // In the "first" case this stores the same bad value again. In the "later" case it
                // replaces the finite earlier value before the second half.
                actual->apvts.getRawParameterValue (spec.id)->store (bad);
                const auto a2 = run (*expected, secondHalf (input), 256);
                const auto b2 = run (*actual, secondHalf (input), 256);

                ASSERT_TRUE (sameSamples (a1, b1));
                // `half` makes a reported failing index count from the start of the whole input.
                ASSERT_TRUE (sameSamples (a2, b2, half));
            }
}

TEST (Processing, ANaNSetThroughTheParameterIsNeverUsed)
{
    // The framework's float parameters pass a NaN normalised value through as their plain value.
    for (const char* id : {"res", "drive", "fb", "hp"})
    {
        SCOPED_TRACE (id);
        auto expected = makePrepared();
        auto actual = makePrepared();
        // Sets NaN through the normalised parameter, the way a host would. The check below
        // confirms the NaN reached the raw value the engine reads.
        actual->apvts.getParameter (id)->setValueNotifyingHost (notANumber);
        ASSERT_TRUE (std::isnan (getParamValue (actual->apvts, id)));
        // A 0.8 impulse at 100 in 30000 samples. Any use of the NaN would change the output.
        const auto in = impulseAt (30000, 100, 0.8f);
        const auto a = run (*expected, in);
        const auto b = run (*actual, in);
        ASSERT_TRUE (sameSamples (a, b));
    }
}

TEST (Processing, LowCutStaysBelowHalfTheSampleRate)
{
    // Below about 4.4 kHz the Low Cut's range reaches past half the rate; it is limited to 0.45 of the
    // rate like the High Cut, so the filter stays stable and the echoes decay.
    for (double rate : {2000.0, 3000.0, 4000.0, 4400.0})
        for (float res : {-6.0f, 0.0f, 6.0f}) // more resonance lifts the loop gain above 1 at the cut-offs
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, resonance " + std::to_string (res));
            TamblaAudioProcessor p;
            // Parameters are set before prepareToPlay, so the first prepare at each rate already
            // sees the Low Cut at 2000 Hz.
            setParam (p, "hp", 2000.0f);
            setParam (p, "res", res);
            setParam (p, "fb", 0.3f);
            p.prepareToPlay (rate, 64);
            // 8 s of input starting with a quarter second of noise. The last second must have
            // decayed below 1e-5.
            auto in = silence ((int) rate * 8);
            const auto burst = noise ((int) rate / 4, 0.5f, 8);
            std::copy (burst.left.begin(), burst.left.end(), in.left.begin());
            std::copy (burst.right.begin(), burst.right.end(), in.right.begin());
            const auto out = run (p, in, 64);
            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_TRUE (std::abs (out.left[i]) <= 1.0f) << i;
                ASSERT_TRUE (std::abs (out.right[i]) <= 1.0f) << i;
            }
            const int n = (int) out.left.size();
            EXPECT_LT (peakIn (out.left, n - (int) rate, n), 1e-5f);
            EXPECT_LT (peakIn (out.right, n - (int) rate, n), 1e-5f);
        }
}
