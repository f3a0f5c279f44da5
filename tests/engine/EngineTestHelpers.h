#pragma once

#include "engine/TamblaAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace enginetest
{
/** A play head whose tempo, transport and time the test sets. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;
    std::optional<double> seconds;
    bool playing = false;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override;
};

/** Sets a parameter by its plain value, as the editor and hosts do (through the normalised value). */
void setParam (TamblaAudioProcessor& p, const char* id, float plainValue);

/** A prepared processor with wobble off, so a delay reads exactly its set time. */
std::unique_ptr<TamblaAudioProcessor> makePrepared (double sampleRate = 48000.0, int blockSize = 512);

/** A clean stereo loop: saturation, auto gain and wobble off, straight feedback, filters wide open,
    kill dry on and mix 1, so the output is the echoes alone. */
void makeCleanLoop (TamblaAudioProcessor& p, float feedback);

/** Runs `left`/`right` through the processor in blocks; returns the output channels. */
struct Stereo
{
    std::vector<float> left, right;
};
Stereo run (TamblaAudioProcessor& p, const Stereo& input, int blockSize = 512);
Stereo silence (int numSamples);

/** Processes this many samples of silence (lets ramps settle). */
void settle (TamblaAudioProcessor& p, int numSamples = 4800);

/** A sine burst of `cycles` periods at `frequency` Hz, placed at `start` in a buffer of `length`; smooth
    bursts rise and fall with a Hann window, so the loop filters add no onset transient to their peak. */
std::vector<float> sineBurst (int length, int start, double frequency, double sampleRate, float amplitude, int cycles,
                              bool smooth = true);

/** The largest magnitude in [from, to). */
float peakIn (const std::vector<float>& x, int from, int to);
} // namespace enginetest
