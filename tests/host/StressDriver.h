#pragma once

#include "engine/TamblaAudioProcessor.h"

#include <cstdint>
#include <vector>

/** A play head whose answers the test sets: any tempo (NaN and infinities included), a position
    without a tempo, or no position at all. */
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    bool hasPosition = true;
    bool hasBpm = true;
    double bpm = 120.0;
    bool playing = false;
    double timeInSeconds = 0.0;
};

/** One stress run: how a host prepares the processor and feeds it. */
struct StressPlan
{
    double sampleRate = 48000.0;
    int preparedBlockSize = 512;
    std::vector<int> blockSizes{512}; // cycled; may exceed the prepared size
    int totalSamples = 48000;
    bool monoInput = false;
    bool automate = true;         // new random parameter values before every block
    bool requestPanics = true;    // a panic request now and then
    bool togglePlaying = true;    // the host transport starts and stops
    int reprepareEveryBlocks = 0; // > 0: prepareToPlay again with the next rate and size
    std::vector<double> reprepareRates{};
    juce::AudioPlayHead* playHead = nullptr;
    std::uint32_t seed = 1;
};

/** What a test does around each block. The driver never allocates between `process` calls once
    it has started: buffers are sized for the largest block up front. */
class StressHooks
{
public:
    virtual ~StressHooks() = default;
    /** Calls processBlock; overridden to watch the audio thread around the call. */
    virtual void process (TamblaAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        p.processBlock (buffer, midi);
    }
    /** Inspects the block after processing. */
    virtual void afterBlock (const TamblaAudioProcessor&, const juce::AudioBuffer<float>&) {}
};

/** Largest block any plan uses. */
inline constexpr int maxStressBlockSize = 8192;

/** Runs `plan` on `processor` (a fresh one, or one left by an earlier plan). */
void runStress (TamblaAudioProcessor& processor, const StressPlan& plan, StressHooks& hooks);

/** Block sizes from 1 to 8192, odd ones and powers of two. */
std::vector<int> allBlockSizes();

/** Sample rates from 22050 to 384000 Hz. */
std::vector<double> allSampleRates();
