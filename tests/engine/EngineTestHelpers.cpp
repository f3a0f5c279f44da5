/*
 * Helpers that drive a TamblaAudioProcessor in tests: they set parameters through their normalised
 * values, build a prepared processor or a clean echo loop, push stereo vectors through
 * processBlock block by block, and make and measure test signals. A test typically calls
 * makePrepared, then makeCleanLoop and settle so parameter ramps finish, then run with a
 * sineBurst, and reads peakIn over a window of the output. A global test environment keeps the
 * framework's GUI initialiser alive for the whole test run.
 */
#include "EngineTestHelpers.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace enginetest
{
juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    // Returns an empty optional, as a host without transport information would.
    if (!hasPosition)
        return {};
    PositionInfo info;
    // Tempo and time are set only when the test gave them, so either may be absent from the
    // position, while the playing flag is always set.
    if (bpm)
        info.setBpm (*bpm);
    if (seconds)
        info.setTimeInSeconds (*seconds);
    info.setIsPlaying (playing);
    return info;
}

void setParam (TamblaAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    // The plain value goes through the parameter's own range, skew included, to 0..1, which is the
    // form setValueNotifyingHost takes.
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

std::unique_ptr<TamblaAudioProcessor> makePrepared (double sampleRate, int blockSize)
{
    auto p = std::make_unique<TamblaAudioProcessor>();
    // Wobble is set to zero before prepareToPlay, so the processor is prepared with it already
    // off.
    setParam (*p, "wob", 0.0f);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void makeCleanLoop (TamblaAudioProcessor& p, float feedback)
{
    setParam (p, "sat", 0.0f);
    setParam (p, "agc", 0.0f);
    setParam (p, "wob", 0.0f);
    setParam (p, "pingpong", 0.0f);
    setParam (p, "hp", 20.0f);
    setParam (p, "lp", 18000.0f);
    setParam (p, "dryKill", 1.0f);
    setParam (p, "mix", 1.0f);
    setParam (p, "fb", feedback);
}

Stereo run (TamblaAudioProcessor& p, const Stereo& input, int blockSize)
{
    // The output starts as a copy of the input only to get the right sizes; every sample is
    // overwritten below.
    Stereo out = input;
    juce::MidiBuffer midi;
    const int n = (int) input.left.size();
    // The last block may be shorter: for 1000 samples and blocks of 512 the loop processes 512,
    // then 488.
    for (int start = 0; start < n; start += blockSize)
    {
        const int len = std::min (blockSize, n - start);
        // A fresh buffer sized to this block is made each time, so processBlock sees exactly len
        // samples.
        juce::AudioBuffer<float> buffer (2, len);
        buffer.copyFrom (0, 0, input.left.data() + start, len);
        buffer.copyFrom (1, 0, input.right.data() + start, len);
        p.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), len, out.left.begin() + start);
        std::copy_n (buffer.getReadPointer (1), len, out.right.begin() + start);
    }
    return out;
}

Stereo silence (int numSamples)
{
    return {std::vector<float> ((size_t) numSamples, 0.0f), std::vector<float> ((size_t) numSamples, 0.0f)};
}

void settle (TamblaAudioProcessor& p, int numSamples) { run (p, silence (numSamples)); }

std::vector<float> sineBurst (int length, int start, double frequency, double sampleRate, float amplitude, int cycles,
                              bool smooth)
{
    std::vector<float> x ((size_t) length, 0.0f);
    // The burst spans a whole number of cycles rounded to samples: 4 cycles of 1000 Hz at 48 kHz
    // give 192 samples.
    const int burstLength = (int) std::lround (cycles * sampleRate / frequency);
    const double pi = juce::MathConstants<double>::pi;
    // Samples past the end of the buffer are dropped, so a burst placed near the end is cut short.
    for (int i = 0; i < burstLength && start + i < length; ++i)
    {
        // The squared sine is a Hann window that is zero at i = 0 and peaks at the middle of the
        // burst.
        const double window = smooth ? std::pow (std::sin (pi * i / burstLength), 2.0) : 1.0;
        x[(size_t) (start + i)] = amplitude * (float) (window * std::sin (2.0 * pi * frequency * i / sampleRate));
    }
    return x;
}

float peakIn (const std::vector<float>& x, int from, int to)
{
    float peak = 0.0f;
    // The window is clipped to the vector, so a range wholly outside it gives 0.
    for (int i = std::max (from, 0); i < std::min (to, (int) x.size()); ++i)
        peak = std::max (peak, std::abs (x[(size_t) i]));
    return peak;
}
} // namespace enginetest

namespace
{
// The parameter state runs a timer, so the framework's message manager must exist for the whole run.
class JuceEnvironment : public testing::Environment
{
public:
    // Set-up and tear-down run once around all tests, so one initialiser lives for the whole run.
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registering during static initialisation adds the environment before any test runs; gtest takes
// ownership of the pointer.
[[maybe_unused]] testing::Environment* const juceEnvironment =
    testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace
