// The processor as careless hosts drive it: every block size, every common sample rate, repeated
// preparation, automation on every block and play heads that report nonsense. Whatever happens,
// the output stays finite, inside -1..1 and free of subnormal numbers.
#include "tests/host/StressDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** Fails the test at the first bad sample or published value, naming where it was. */
class OutputChecker final : public StressHooks
{
public:
    // Counts blocks and samples before the failure cap, so expectRan still sees the full run after
    // checking has stopped.
    void afterBlock (const TamblaAudioProcessor& p, const juce::AudioBuffer<float>& buffer) override
    {
        ++blocks;
        samples += buffer.getNumSamples();
        // After five failures checking stops, so one broken run does not flood the log.
        if (failures >= 5)
            return;
        // Only the first two channels are read; the checks assume a stereo output buffer.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = buffer.getSample (ch, i);
                // Three ways to fail: not finite, outside -1..1, or subnormal. For example 1e-40f
                // is finite and in range but subnormal, so it fails.
                if (!std::isfinite (x) || std::abs (x) > 1.0f || std::fpclassify (x) == FP_SUBNORMAL)
                {
                    ADD_FAILURE() << "block " << blocks << " (" << buffer.getNumSamples() << " samples), channel " << ch
                                  << ", sample " << i << ": " << x;
                    ++failures;
                    // Stops at the first bad sample, so a block adds at most one sample failure
                    // and skips the published-value checks.
                    return;
                }
            }

        const float peaks[] = {p.outPeakL.load(), p.outPeakR.load()};
        for (float peak : peaks)
            if (!(peak >= 0.0f && peak <= 1.0f))
            {
                ADD_FAILURE() << "block " << blocks << ": output peak " << peak;
                ++failures;
            }
        const float reduction = p.agcReductionDb.load();
        if (!(reduction >= -60.0f && reduction <= 0.0f))
        {
            ADD_FAILURE() << "block " << blocks << ": gain reduction " << reduction << " dB";
            ++failures;
        }
        const float bpm = p.hostBpm.load();
        // Even when the play head reports NaN or an infinity, the tempo the processor publishes
        // must stay finite.
        if (!std::isfinite (bpm))
        {
            ADD_FAILURE() << "block " << blocks << ": published host tempo " << bpm;
            ++failures;
        }
    }

    int blocks = 0;
    juce::int64 samples = 0;
    int failures = 0;
};

/** Processed at least this many samples: guards against a plan that silently ran nothing. */
void expectRan (const OutputChecker& checker, juce::int64 samples) { EXPECT_GE (checker.samples, samples); }
} // namespace

TEST (Robustness, EveryBlockSizeFromOneTo8192IncludingLargerThanPrepared)
{
    TamblaAudioProcessor processor;
    OutputChecker checker;
    StressPlan plan;
    // Prepared for 512 but driven with every size from allBlockSizes(), so blocks larger than
    // prepared reach processBlock.
    plan.preparedBlockSize = 512;
    plan.blockSizes = allBlockSizes();
    plan.totalSamples = 3 * 48000;
    runStress (processor, plan, checker);
    expectRan (checker, plan.totalSamples);
}

TEST (Robustness, SampleRatesFrom22050To384000)
{
    for (double rate : allSampleRates())
    {
        SCOPED_TRACE (rate);
        TamblaAudioProcessor processor;
        OutputChecker checker;
        StressPlan plan;
        plan.sampleRate = rate;
        plan.preparedBlockSize = 1024;
        plan.blockSizes = {1024, 77, 1024, 333};
        // Half a second at each rate: 44100 Hz gives 22050 samples.
        plan.totalSamples = (int) (rate * 0.5);
        // The seed follows the rate, so each rate gets different but repeatable input.
        plan.seed = (std::uint32_t) rate;
        runStress (processor, plan, checker);
        expectRan (checker, plan.totalSamples);
    }
}

TEST (Robustness, PreparedAgainWithNewRatesAndSizesWhileRunning)
{
    TamblaAudioProcessor processor;
    OutputChecker checker;
    StressPlan plan;
    plan.blockSizes = {64, 480, 1, 4096, 127, 2048};
    plan.reprepareEveryBlocks = 5;
    plan.reprepareRates = allSampleRates();
    plan.totalSamples = 4 * 48000;
    runStress (processor, plan, checker);
    expectRan (checker, plan.totalSamples);
}

TEST (Robustness, MonoInputIntoStereoOutput)
{
    TamblaAudioProcessor processor;
    OutputChecker checker;
    StressPlan plan;
    plan.monoInput = true;
    plan.blockSizes = {256, 3, 1024};
    plan.totalSamples = 2 * 48000;
    runStress (processor, plan, checker);
    // After the mono plan the processor must report one input channel, showing the mono layout
    // actually reached it.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    expectRan (checker, plan.totalSamples);
}

// playHead says whether the plan gets one at all, position whether it reports a position, and
// hasBpm whether that position carries a tempo.
struct TempoCase
{
    const char* name;
    bool playHead, position, hasBpm;
    double bpm;
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo (const TempoCase& c, std::ostream* os) { *os << c.name; }

class HostTempo : public testing::TestWithParam<TempoCase>
{
};

TEST_P (HostTempo, KeepsTheOutputSane)
{
    const auto& c = GetParam();
    ScriptedPlayHead playHead;
    playHead.hasPosition = c.position;
    playHead.hasBpm = c.hasBpm;
    playHead.bpm = c.bpm;

    TamblaAudioProcessor processor;
    OutputChecker checker;
    StressPlan plan;
    // The NoPlayHead case passes nullptr; the others share the scripted play head set up above.
    plan.playHead = c.playHead ? &playHead : nullptr;
    plan.blockSizes = {512, 17, 2000};
    plan.totalSamples = 3 * 48000;
    plan.seed = 99;
    runStress (processor, plan, checker);
    expectRan (checker, plan.totalSamples);
}

// The name generator uses each case's name as the test suffix, so names must stay unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P (
    Robustness, HostTempo,
    testing::Values (TempoCase{"NaN", true, true, true, std::numeric_limits<double>::quiet_NaN()},
                     TempoCase{"PlusInfinity", true, true, true, std::numeric_limits<double>::infinity()},
                     TempoCase{"MinusInfinity", true, true, true, -std::numeric_limits<double>::infinity()},
                     TempoCase{"Zero", true, true, true, 0.0}, TempoCase{"Negative", true, true, true, -140.0},
                     TempoCase{"Subnormal", true, true, true, 1e-310}, TempoCase{"Huge", true, true, true, 1e300},
                     TempoCase{"Ordinary", true, true, true, 133.0},
                     TempoCase{"PositionWithoutTempo", true, true, false, 0.0},
                     TempoCase{"NoPosition", true, false, false, 0.0},
                     TempoCase{"NoPlayHead", false, false, false, 0.0}),
    [] (const testing::TestParamInfo<TempoCase>& param) { return std::string (param.param.name); });

TEST (Robustness, LongSilentTailAfterLoudFeedbackHasNoSubnormals)
{
    TamblaAudioProcessor processor;
    OutputChecker checker;
    processor.prepareToPlay (48000.0, 512);
    // Values are given in plain units; convertTo0to1 maps each to the normalised value that
    // setValueNotifyingHost takes.
    auto set = [&] (const char* id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    // High feedback makes a long tail; sync and wob are set to zero.
    set ("fb", 0.6f);
    set ("sync", 0.0f);
    set ("time", 20.0f); // many repeats per second: the tail decays deep into tiny values quickly
    set ("wob", 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);
    // 20 * 48000 / 512 = 1875 blocks, twenty seconds at 48000 Hz; only the first 20 blocks (10240
    // samples) carry noise in -1..1, and the rest is silence.
    for (int block = 0; block < 20 * 48000 / 512; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, block < 20 ? random.nextFloat() * 2.0f - 1.0f : 0.0f);
        processor.processBlock (buffer, midi);
        // Called by hand because this test drives processBlock directly instead of through
        // runStress.
        checker.afterBlock (processor, buffer);
    }
    // Only the last block is measured.
    EXPECT_LT (buffer.getMagnitude (0, 0, 512), 1e-6f) << "twenty seconds later the echoes have died away";
    EXPECT_LT (buffer.getMagnitude (1, 0, 512), 1e-6f);
}

TEST (Robustness, RefusesADisabledInput)
{
    // A VST3 host may always switch buses off, so this is only visible on the processor itself.
    TamblaAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout));
}

TEST (Robustness, NonFiniteAndHugeValuesInParametersAndInputLeaveNoTrace)
{
    // NaN, infinities and values near the top of the float range, in one parameter at a time (as a host
    // writes its normalised value) and in the input, with the first block or after half a second of
    // playing. The output stays finite and within -1..1 throughout, and once the parameter is back at
    // its default the echoes die away to silence as they do there.
    constexpr int blockSize = 512;
    constexpr double rate = 48000.0;
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // 2 x 5 x (numParameters + 1) cases, each on a fresh processor prepared for 48000 Hz and
    // 512-sample blocks.
    for (bool firstBlock : {true, false})
        for (float value : values)
            for (int index = -1; index < numParameters; ++index) // -1: the input alone
            {
                SCOPED_TRACE ((index < 0 ? std::string ("input") : std::string (parameterTable[(size_t) index].id)) +
                              " at " + std::to_string (value) + (firstBlock ? ", first block" : ", later"));
                TamblaAudioProcessor processor;
                OutputChecker checker;
                processor.prepareToPlay (rate, blockSize);
                juce::Random random (index + 100);
                auto* param = index < 0 ? nullptr : processor.getParameters()[index];

                auto processBlock = [&] (bool noise, bool hostileInput)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            // The noise stays at half scale, within -0.5..0.5.
                            float x = noise ? 0.5f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
                            // One sample in seven, staggered between channels by (i + ch), becomes
                            // +value or -value, switching sign every seven samples. Channel 0 gets
                            // +value at i = 0, -value at i = 7 and +value at i = 14; channel 1
                            // gets +value at i = 6.
                            if (hostileInput && (i + ch) % 7 == 0)
                                x = (i / 7) % 2 == 0 ? value : -value;
                            buffer.setSample (ch, i, x);
                        }
                    processor.processBlock (buffer, midi);
                    checker.afterBlock (processor, buffer);
                };

                if (!firstBlock)
                    for (int b = 0; b < 47; ++b) // half a second of noise
                        processBlock (true, false);
                if (param != nullptr)
                    param->setValueNotifyingHost (value);
                for (int b = 0; b < 10; ++b)
                    processBlock (true, b < 3);
                if (param != nullptr)
                    param->setValueNotifyingHost (param->getDefaultValue());
                // 282 blocks of 512 make 144384 samples, about three seconds.
                for (int b = 0; b < 3 * 94; ++b) // three seconds of silence
                    processBlock (false, false);

                EXPECT_LT (buffer.getMagnitude (0, 0, blockSize), 1e-6f) << "the echoes have died away";
                EXPECT_LT (buffer.getMagnitude (1, 0, blockSize), 1e-6f);
                // Leaves the whole test after the first failing case, so one fault is not repeated
                // in every remaining case.
                if (checker.failures > 0)
                    return;
            }
}
