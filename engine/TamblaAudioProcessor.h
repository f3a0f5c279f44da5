#pragma once

#include "engine/LoopFilter.h"
#include "engine/Parameters.h"
#include "engine/SaturationCurve.h"
#include "engine/SinePhasor.h"
#include "engine/TempoSync.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

/** The plain current value of a parameter, read once from its atomic. */
float getParamValue (juce::AudioProcessorValueTreeState& state, const juce::String& id);

/** The stereo tape delay: one instance per plug-in instance. */
class TamblaAudioProcessor : public juce::AudioProcessor
{
public:
    TamblaAudioProcessor();
    ~TamblaAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The saturation curve of the current block, with its output within -1..1. */
    float saturate (float x) const;

    /** Reads `line` `delaySamples` behind the write position with linear interpolation. */
    float readVovuzInterpolated (const std::vector<float>& line, float delaySamples) const;

    // Shared with the editor and the state calls. -----------------------------------------
    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float> outPeakL{0.0f};
    std::atomic<float> outPeakR{0.0f};
    std::atomic<float> agcReductionDb{0.0f};
    std::atomic<float> hostBpm{120.0f};
    std::atomic<bool> hostIsPlaying{false};
    std::atomic<double> hostTimeInSeconds{0.0};
    std::atomic<float> uiTint{0.0f};
    std::atomic<float> uiScale{0.0f}; // 0 or less: no scale known yet
    std::atomic<bool> panicRequest{false};
    std::atomic<bool> uiNeg{false};

private:
    using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::vector<float> vovuzLineL;
    std::vector<float> vovuzLineR;
    int writePos = 0;
    int vovuzLength = 0; // 0 until prepared: processBlock does nothing
    double sampleRate = 44100.0;
    float smoothedVovuzL = 0.0f;
    float smoothedVovuzR = 0.0f;
    bool wasPlaying = false;
    bool stoppedAfterPlay = false;
    // The modulation oscillators, left and right: slow (wow, 0.61 and 0.53 Hz) and fast (flutter, 3.7
    // and 4.1 Hz). Their sines run on from block to block and start afresh from the phases at intervals.
    StereoSinePhasor slowSines;
    StereoSinePhasor fastSines;
    LoopFilter lowCutFilter;  // high-pass
    LoopFilter highCutFilter; // low-pass
    float agcEnv = 0.0f;
    float agcAttack = 0.0f;
    float agcRelease = 0.0f;
    float limiterEnv = 0.0f;
    float limiterAttack = 0.0f;
    float limiterRelease = 0.0f;
    LinearRamp dryGain;
    LinearRamp wetGain;
    LinearRamp feedbackGain;
    LinearRamp widthDirect;
    LinearRamp widthCross;
    LinearRamp wetCompensation;
    LinearRamp panGainL;
    LinearRamp panGainR;
    LinearRamp duckAmount;
    float duckEnv = 0.0f;
    float duckAttack = 0.0f;
    float duckRelease = 0.0f;
    int activeSatType = 0;
    bool activeSatOn = true;
    float driveFactor = 1.0f;
    float satNorm = 1.0f;

    // The raw parameter atomics in table order, so the audio thread never looks up an id.
    std::array<std::atomic<float>*, numParameters> parameterValues{};
    saturation::ScanCache saturationScan;

    // Per-block results kept while their inputs stay bit for bit the same; each group is worked out
    // afresh until it has been computed once.
    struct BlockCache
    {
        bool resonanceValid = false;
        float res = 0.0f, lowCutResonance = 0.0f, highCutResonance = 0.0f;
        bool mixValid = false;
        float mix = 0.0f, mixCos = 0.0f, mixSin = 0.0f;
        bool compensationValid = false;
        float smallSignalGain = 0.0f, driveCompensation = 0.0f, crazy = 0.0f, wetCompensation = 0.0f, makeUpGain = 0.0f;
    };
    BlockCache blockCache;
    // Set by prepareToPlay from the sample rate.
    float vovuzGlide = 0.0f, agcThreshold = 0.0f, limiterThreshold = 0.0f;

    struct BlockValues;
    template <bool rampsMoving>
    struct SampleLoop;
    template <bool rampsMoving>
    void processSamples (float* left, float* right, int numSamples, const BlockValues& block);
    // The last finite value used of each parameter, its default before any: a host can write NaN or an
    // infinity into a parameter, and such a value is never used.
    std::array<float, numParameters> lastFiniteValues{};
    float readParameter (int index) noexcept
    {
        const float value = parameterValues[(size_t) index]->load();
        auto& kept = lastFiniteValues[(size_t) index];
        if (std::isfinite (value))
            kept = value;
        return kept;
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamblaAudioProcessor)
};
