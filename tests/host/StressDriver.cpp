/*
 * Feeds a processor the way a host would. runStress sets the bus layout and play head, prepares
 * once, then processes blocks of cycled sizes until totalSamples are done. Each block is refilled
 * in one preallocated buffer from a seeded signal, with parameter moves, panics, transport toggles
 * and re-preparation as the plan asks, and is handed to the hooks. ScriptedPlayHead answers from
 * its public fields, which the loop advances.
 */
#include "tests/host/StressDriver.h"

#include <cmath>

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    // Without a position the processor gets an empty Optional; with one but no tempo, bpm stays
    // unset.
    if (!hasPosition)
        return {};
    PositionInfo info;
    if (hasBpm)
        info.setBpm (bpm);
    info.setIsPlaying (playing);
    info.setTimeInSeconds (timeInSeconds);
    return info;
}

std::vector<int> allBlockSizes()
{
    return {1,   2,   3,   5,   7,   16,   31,   32,   33,   64,   100,  127,  128,  255, 256,
            441, 480, 511, 512, 513, 1000, 1024, 1500, 2048, 3001, 4096, 6000, 8191, 8192};
}

std::vector<double> allSampleRates()
{
    return {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0};
}

namespace
{
/** Noise bursts of random level (sometimes beyond full scale), single impulses, DC and silence,
    so that loud passages, decaying tails and ducking all occur. */
class TestSignal
{
public:
    explicit TestSignal (std::uint32_t seed) : random ((juce::int64) seed) {}

    void fill (juce::AudioBuffer<float>& buffer, int numChannels, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // Counts down once per frame, not per channel, so segments run across block
            // boundaries; remaining starts at 0, so the first frame always draws a segment.
            if (remaining-- <= 0)
                nextSegment();
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float x = 0.0f;
                switch (kind)
                {
                    case 0:
                        x = level * (random.nextFloat() * 2.0f - 1.0f);
                        break;
                    case 1:
                        // An impulse falls where the countdown is a multiple of 4000, e.g.
                        // remaining 8000 and 4000.
                        x = (remaining % 4000 == 0) ? level : 0.0f;
                        break;
                    case 2:
                        // Opposite DC on the two channels; a mono input gets only +level.
                        x = ch == 0 ? level : -level;
                        break;
                    default:
                        break; // silence
                }
                buffer.setSample (ch, i, x);
            }
        }
    }

private:
    void nextSegment()
    {
        kind = random.nextInt (4);
        const float levels[] = {0.001f, 0.1f, 0.5f, 1.0f, 3.0f};
        level = levels[random.nextInt (5)];
        // Segments last 200 to 20199 frames.
        remaining = 200 + random.nextInt (20000);
    }

    juce::Random random;
    int kind = 3;
    float level = 0.0f;
    int remaining = 0;
};

void automate (TamblaAudioProcessor& p, juce::Random& random)
{
    const auto& params = p.getParameters();
    // Mode 0 sets all parameters to 0 and mode 1 all to 1. Modes 2 to 8 move all of them randomly,
    // and modes 9 to 15 move each one with a chance of 1 in 4.
    const int mode = random.nextInt (16);
    for (auto* param : params)
    {
        float v = random.nextFloat();
        if (mode == 0)
            v = 0.0f; // every parameter at the bottom of its travel
        else if (mode == 1)
            v = 1.0f; // and at the top
        else if (mode > 8 && random.nextInt (4) != 0)
            continue; // only a few move
        param->setValueNotifyingHost (v);
    }
}
} // namespace

void runStress (TamblaAudioProcessor& processor, const StressPlan& plan, StressHooks& hooks)
{
    // Seeded differently from the signal's generator, so the two draw separate streams from one
    // plan seed.
    juce::Random random ((juce::int64) plan.seed * 7919 + 13);
    TestSignal signal (plan.seed);

    const auto in = plan.monoInput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setPlayHead (plan.playHead);

    // Null for other play heads; the transport and time are then left alone.
    auto* scripted = dynamic_cast<ScriptedPlayHead*> (plan.playHead);
    double rate = plan.sampleRate;
    processor.setRateAndBufferSizeDetails (rate, plan.preparedBlockSize);
    processor.prepareToPlay (rate, plan.preparedBlockSize);

    juce::AudioBuffer<float> buffer (2, maxStressBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    const int inputChannels = plan.monoInput ? 1 : 2;

    int done = 0;
    for (int block = 0; done < plan.totalSamples; ++block)
    {
        // Never before block 0, and the new rate carries on into the time advance below.
        if (plan.reprepareEveryBlocks > 0 && block > 0 && block % plan.reprepareEveryBlocks == 0)
        {
            const int size = plan.blockSizes[(size_t) random.nextInt ((int) plan.blockSizes.size())];
            if (!plan.reprepareRates.empty())
                rate = plan.reprepareRates[(size_t) random.nextInt ((int) plan.reprepareRates.size())];
            processor.releaseResources();
            processor.setRateAndBufferSizeDetails (rate, size);
            processor.prepareToPlay (rate, size);
        }

        // The block index picks the size cyclically, clamped to the buffer's capacity, so setSize
        // never reallocates.
        const int n = juce::jmin (plan.blockSizes[(size_t) block % plan.blockSizes.size()], maxStressBlockSize);
        buffer.setSize (2, n, false, false, true);
        // A mono input fills channel 0 only, so channel 1 must be zeroed here.
        buffer.clear();
        signal.fill (buffer, inputChannels, n);

        if (plan.automate)
            automate (processor, random);
        if (plan.requestPanics && random.nextInt (50) == 0)
            processor.panicRequest = true;
        if (scripted != nullptr)
        {
            if (plan.togglePlaying && random.nextInt (20) == 0)
                scripted->playing = !scripted->playing;
            // Time advances whether playing or not, before processing; e.g. 512 frames at 48000 Hz
            // add about 0.0107 s.
            scripted->timeInSeconds += (double) n / rate;
        }

        hooks.process (processor, buffer, midi);
        hooks.afterBlock (processor, buffer);
        // The last block may take done past totalSamples; the loop simply ends.
        done += n;
    }
}
