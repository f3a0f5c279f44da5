#include "engine/TamblaAudioProcessor.h"

#include "engine/DelayLine.h"
#include "engine/Envelope.h"
#include "engine/SinePhasor.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
constexpr bool sameId (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr int indexOf (const char* id)
{
    for (int i = 0; i < numParameters; ++i)
        if (sameId (parameterTable[(size_t) i].id, id))
            return i;
    return -1;
}

constexpr int pTime = indexOf ("time"), pFb = indexOf ("fb"), pHp = indexOf ("hp"), pLp = indexOf ("lp"),
              pRes = indexOf ("res"), pDrive = indexOf ("drive"), pWob = indexOf ("wob"), pMix = indexOf ("mix"),
              pWidth = indexOf ("width"), pPan = indexOf ("pan"), pCrazy = indexOf ("crazy"), pDuck = indexOf ("duck"),
              pPingPong = indexOf ("pingpong"), pSat = indexOf ("sat"), pSatType = indexOf ("satType"),
              pAgc = indexOf ("agc"), pDryKill = indexOf ("dryKill"), pBypass = indexOf ("bypass"),
              pSync = indexOf ("sync"), pDiv = indexOf ("div");
static_assert (pTime >= 0 && pFb >= 0 && pHp >= 0 && pLp >= 0 && pRes >= 0 && pDrive >= 0 && pWob >= 0 && pMix >= 0 &&
               pWidth >= 0 && pPan >= 0 && pCrazy >= 0 && pDuck >= 0 && pPingPong >= 0 && pSat >= 0 && pSatType >= 0 &&
               pAgc >= 0 && pDryKill >= 0 && pBypass >= 0 && pSync >= 0 && pDiv >= 0);

/** The saturation type parameter as a curve index: truncated; values outside the list select Fuzz. */
int satTypeFromParameter (float value) noexcept
{
    return value > -1.0f && value < 3.0f ? (int) value : saturation::fuzz;
}

inline bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof (a)) == 0; }

/** Input samples that are not finite would stay in the loop for good; they enter as silence. Finite ones
    beyond 1e30 enter at that bound: larger ones can overflow the sums, reads and filter states of the
    loop into infinities and NaN. The block is checked first, so ordinary input costs one quick pass. */
constexpr float inputBound = 1.0e30f;

inline bool inputIsBounded (const float* x, int n) noexcept
{
    // Magnitudes compared as bit patterns, which order alike and put infinities and NaN above every
    // finite value; integer lanes let the compiler run the whole check in vectors.
    std::int32_t boundBits;
    std::memcpy (&boundBits, &inputBound, sizeof (boundBits));
    std::int32_t beyond = 0;
    for (int i = 0; i < n; ++i)
    {
        std::int32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        beyond |= (bits & 0x7fffffff) > boundBits ? 1 : 0;
    }
    return beyond == 0;
}

inline void boundInput (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float magnitude = std::abs (x[i]);
        if (!(magnitude <= inputBound))
            x[i] = magnitude <= std::numeric_limits<float>::max() ? std::copysign (inputBound, x[i]) : 0.0f;
    }
}
} // namespace

float getParamValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* value = state.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

/** Values computed once per block and held for its samples. */
struct TamblaAudioProcessor::BlockValues
{
    bool pingPong;
    bool agcOn;
    float makeUpGain;
    float targetVovuzSamples;
    float vovuzGlide;
    float wowDepth;
    float flutterDepth;
    float maxReadDelay;
    float agcThreshold;
    float limiterThreshold;
    // Ramp values used while no ramp moves (their targets).
    float dry, wet, feedback, wd, wx, wc, pl, pr, duck;
};

void TamblaAudioProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    vovuzLength = delayLineLengthFor (sampleRate);
    vovuzLineL.assign ((size_t) vovuzLength, 0.0f);
    vovuzLineR.assign ((size_t) vovuzLength, 0.0f);

    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32) std::max (maximumExpectedSamplesPerBlock, 1), 2};
    writePos = 0;
    smoothedVovuzL = smoothedVovuzR = (float) (sampleRate * 0.25);

    lowCutFilter.prepare (spec);
    highCutFilter.prepare (spec);
    lowCutFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highCutFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    lowCutFilter.reset();
    highCutFilter.reset();

    agcAttack = envelopeCoefficient ((2.0 * sampleRate) * 0.001);
    agcRelease = envelopeCoefficient (sampleRate * 180.0 * 0.001);
    agcEnv = 0.0f;
    limiterAttack = envelopeCoefficient (sampleRate * 0.001);
    limiterRelease = envelopeCoefficient (sampleRate * 100.0 * 0.001);
    limiterEnv = 0.0f;
    duckAttack = envelopeCoefficient (sampleRate * 0.005);
    duckRelease = envelopeCoefficient (sampleRate * 0.25);
    duckEnv = 0.0f;

    for (auto* ramp : {&duckAmount, &dryGain, &wetGain, &feedbackGain, &widthDirect, &widthCross, &wetCompensation,
                       &panGainL, &panGainR})
        ramp->reset (sampleRate, 0.03);

    slowSines.reset (0.61 / sampleRate, 0.53 / sampleRate);
    fastSines.reset (3.7 / sampleRate, 4.1 / sampleRate);
    vovuzGlide = 1.0f - std::exp (-1.0f / (float) (sampleRate * 0.08));
    agcThreshold = std::pow (10.0f, -0.7f);
    limiterThreshold = std::pow (10.0f, -0.05f);
}

void TamblaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    // A buffer with fewer than two channels (a host error) is left alone like an unusable layout.
    if (getTotalNumOutputChannels() < 2 || buffer.getNumChannels() < 2 || n == 0 || vovuzLength == 0)
        return;

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    if (panicRequest.exchange (false))
    {
        std::fill (vovuzLineL.begin(), vovuzLineL.end(), 0.0f);
        std::fill (vovuzLineR.begin(), vovuzLineR.end(), 0.0f);
        lowCutFilter.reset();
        highCutFilter.reset();
        agcEnv = 0.0f;
        limiterEnv = 0.0f;
    }

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            // A tempo or time that is not a finite float is treated as not reported: it would end in an index.
            if (const auto bpm = position->getBpm(); bpm.hasValue() && isUsableTempo (*bpm))
                hostBpm.store ((float) *bpm);
            hostIsPlaying.store (position->getIsPlaying());
            if (const auto seconds = position->getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
                hostTimeInSeconds.store (*seconds);
        }
    }

    const float time = readParameter (pTime);
    const float fb = readParameter (pFb);
    const float hp = readParameter (pHp);
    const float lp = readParameter (pLp);
    const float res = readParameter (pRes);
    const float drive = readParameter (pDrive);
    const float wob = readParameter (pWob);
    const float mix = readParameter (pMix);
    const float width = readParameter (pWidth);
    const float pan = readParameter (pPan);
    const float crazy = readParameter (pCrazy);
    const float duck = readParameter (pDuck);
    duckAmount.setTargetValue (duck);
    const bool pingPong = readParameter (pPingPong) > 0.5f;
    const bool satOn = readParameter (pSat) > 0.5f;
    const int satType = satTypeFromParameter (readParameter (pSatType));
    const bool agcOn = readParameter (pAgc) > 0.5f;
    const bool dryKill = readParameter (pDryKill) > 0.5f;
    const bool bypass = readParameter (pBypass) > 0.5f;
    const bool sync = readParameter (pSync) > 0.5f;
    const int div = divisionIndexFromParameter (readParameter (pDiv));
    activeSatOn = satOn;
    activeSatType = satType;

    const auto nyquistGuard = (float) (sampleRate * 0.45);
    const float effectiveHighCut = nyquistGuard < lp ? nyquistGuard : lp;
    // At low rates the Low Cut's range reaches past half the rate too, where the filter is unstable.
    const float effectiveLowCut = nyquistGuard < hp ? nyquistGuard : hp;

    const float vovuzTimeMs = sync ? syncedDelayTimeMs (hostBpm.load(), div) : time;

    driveFactor = saturation::driveFactorFor (drive);
    satNorm = 1.0f;
    satNorm = saturationScan.peakFor ({activeSatOn, activeSatType, driveFactor, satNorm});
    const float smallSignalGain = saturationScan.smallSignalGainOfLast();

    float feedbackTarget = fb;
    if (!activeSatOn && !agcOn)
        feedbackTarget = std::min (0.97f, fb);

    if (hostIsPlaying.load())
    {
        wasPlaying = true;
        stoppedAfterPlay = false;
    }
    else if (wasPlaying)
    {
        wasPlaying = false;
        stoppedAfterPlay = true;
    }
    if (stoppedAfterPlay && crazy < 0.01f)
        feedbackTarget = std::min (0.85f, feedbackTarget);

    auto& cache = blockCache;
    if (!cache.resonanceValid || !sameBits (res, cache.res))
    {
        cache.resonanceValid = true;
        cache.res = res;
        cache.lowCutResonance = std::max (0.1f, std::pow (10.0f, res * 0.6f / 20.0f) * 0.70710677f);
        cache.highCutResonance = std::max (0.1f, std::pow (10.0f, res / 20.0f) * 0.70710677f);
    }
    lowCutFilter.setCutoffAndResonance (effectiveLowCut, cache.lowCutResonance);
    highCutFilter.setCutoffAndResonance (effectiveHighCut, cache.highCutResonance);

    if (!cache.mixValid || !sameBits (mix, cache.mix))
    {
        cache.mixValid = true;
        cache.mix = mix;
        cache.mixCos = std::cos (mix * 1.5707964f);
        cache.mixSin = std::sin (mix * 1.5707964f);
    }
    dryGain.setTargetValue (bypass ? 1.0f : (dryKill ? 0.0f : cache.mixCos));
    wetGain.setTargetValue (bypass ? 0.0f : cache.mixSin);
    feedbackGain.setTargetValue (feedbackTarget);
    widthDirect.setTargetValue ((width + 1.0f) * 0.5f);
    widthCross.setTargetValue ((1.0f - width) * 0.5f);
    panGainL.setTargetValue (std::min (1.0f - pan, 1.0f));
    panGainR.setTargetValue (std::min (1.0f + pan, 1.0f));
    const float driveCompensation = saturation::driveCompensation (activeSatOn, drive);
    if (!cache.compensationValid || !sameBits (smallSignalGain, cache.smallSignalGain) ||
        !sameBits (driveCompensation, cache.driveCompensation) || !sameBits (crazy, cache.crazy))
    {
        cache.compensationValid = true;
        cache.smallSignalGain = smallSignalGain;
        cache.driveCompensation = driveCompensation;
        cache.crazy = crazy;
        cache.wetCompensation = saturation::wetCompensationTarget (smallSignalGain, driveCompensation, crazy);
        cache.makeUpGain = saturation::makeUpGainFor (smallSignalGain, crazy);
    }
    wetCompensation.setTargetValue (cache.wetCompensation);

    BlockValues block;
    block.pingPong = pingPong;
    block.agcOn = agcOn;
    block.makeUpGain = cache.makeUpGain;
    block.targetVovuzSamples = (float) ((double) vovuzTimeMs * 0.001 * sampleRate);
    block.vovuzGlide = vovuzGlide;
    block.wowDepth = (float) sampleRate * (wob * 0.0035f);
    block.flutterDepth = (float) sampleRate * (wob * 0.00025f);
    block.maxReadDelay = (float) (vovuzLength - 4);
    block.agcThreshold = agcThreshold;
    block.limiterThreshold = limiterThreshold;
    block.dry = dryGain.getTargetValue();
    block.wet = wetGain.getTargetValue();
    block.feedback = feedbackGain.getTargetValue();
    block.wd = widthDirect.getTargetValue();
    block.wx = widthCross.getTargetValue();
    block.wc = wetCompensation.getTargetValue();
    block.pl = panGainL.getTargetValue();
    block.pr = panGainR.getTargetValue();
    block.duck = duckAmount.getTargetValue();

    const bool rampsMoving = dryGain.isSmoothing() || wetGain.isSmoothing() || feedbackGain.isSmoothing() ||
                             widthDirect.isSmoothing() || widthCross.isSmoothing() || wetCompensation.isSmoothing() ||
                             panGainL.isSmoothing() || panGainR.isSmoothing() || duckAmount.isSmoothing();

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    for (auto* channel : {left, right})
        if (!inputIsBounded (channel, n))
            boundInput (channel, n);
    if (rampsMoving)
        processSamples<true> (left, right, n, block);
    else
        processSamples<false> (left, right, n, block);
}

/** The sample loop of one block. Its state is copied out of the processor into this local object (so the
    channel and line writes cannot alias it) and back at the end.

    Samples run in chunks, stage by stage: the read delays with their modulation and the reads through
    the loop filters, then the curve for the whole chunk at once, then the rest of each sample (auto
    gain, feedback writes, output mix). The stages have no long chains between them, so the processor
    overlaps the work of neighbouring samples. Running the reads ahead of the feedback writes needs every
    read of the chunk to lie behind the chunk's own writes; when the delay is shorter than that, the
    chunk runs as chunks of one sample through the same stages. Either way the results are the
    sample-by-sample ones, value for value. */
template <bool rampsMoving>
struct TamblaAudioProcessor::SampleLoop
{
    static constexpr int chunkSize = 32;
    static_assert (2 * chunkSize <= saturation::maxCurveBlock);

    /** The samples of one chunk between the stages. */
    struct Chunk
    {
        int count = 0;
        float filtered[2 * chunkSize], shaped[2 * chunkSize]; // left values first, then right
    };

    SampleLoop (TamblaAudioProcessor& processorIn, const BlockValues& blockIn) noexcept :
        p (processorIn), block (blockIn), lineL (p.vovuzLineL.data()), lineR (p.vovuzLineR.data()),
        length (p.vovuzLength), pos (p.writePos), delays (simd::pairOf (p.smoothedVovuzL, p.smoothedVovuzR)),
        slowSines (p.slowSines), fastSines (p.fastSines), lowCut (p.lowCutFilter.loadStereo()),
        highCut (p.highCutFilter.loadStereo()), agcEnvelope (p.agcEnv), limiterEnvelope (p.limiterEnv),
        duckEnvelope (p.duckEnv), agcAttack (p.agcAttack), agcRelease (p.agcRelease), limiterAttack (p.limiterAttack),
        limiterRelease (p.limiterRelease), duckAttack (p.duckAttack),
        duckRelease (p.duckRelease), curve{p.activeSatOn, p.activeSatType, p.driveFactor, p.satNorm}
    {
    }

    // Inlined into its caller, where the loop object is a local: the compiler then keeps its state in
    // registers across the stores to the lines and the channels.
    forcedinline void run (float* left, float* right, int numSamples) noexcept
    {
        Chunk chunk; // apart from the loop state, so its stores cannot touch that state
        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int samples = std::min (chunkSize, numSamples - start);
            if (readsStayBehindWrites (samples))
                processChunk (chunk, left + start, right + start, samples);
            else
                for (int i = start; i < start + samples; ++i)
                    processChunk (chunk, left + i, right + i, 1);
        }
    }

    /** Everything that runs on from block to block goes back into the processor. */
    void storeState() noexcept
    {
        p.writePos = pos;
        p.smoothedVovuzL = simd::leftOf (delays);
        p.smoothedVovuzR = simd::rightOf (delays);
        p.slowSines = slowSines;
        p.fastSines = fastSines;
        p.lowCutFilter.storeStereo (lowCut);
        p.highCutFilter.storeStereo (highCut);
        p.agcEnv = agcEnvelope;
        p.limiterEnv = limiterEnvelope;
        p.duckEnv = duckEnvelope;
    }

    TamblaAudioProcessor& p;
    const BlockValues block; // a copy: the loop's stores cannot touch it, so it stays in registers
    float* const lineL;
    float* const lineR;
    const int length;
    int pos;                // where the next feedback write goes
    simd::FloatPair delays; // the smoothed read delays before modulation
    StereoSinePhasor slowSines, fastSines;
    LoopFilter::Stereo lowCut, highCut;
    float agcEnvelope, limiterEnvelope, duckEnvelope;
    const float agcAttack, agcRelease, limiterAttack, limiterRelease, duckAttack, duckRelease;
    const saturation::Settings curve;
    float minAgcGain = 1.0f, blockPeakL = 0.0f, blockPeakR = 0.0f;

private:
    void processChunk (Chunk& chunk, float* left, float* right, int numSamples) noexcept
    {
        chunk.count = numSamples;
        // A glide that has landed stays on its target: the chunk can skip the per-sample step.
        const bool gliding = !juce::exactlyEqual (simd::leftOf (delays), block.targetVovuzSamples) ||
                             !juce::exactlyEqual (simd::rightOf (delays), block.targetVovuzSamples);
        for (int i = 0; i < numSamples; ++i)
            readAndFilter (chunk, i, nextReadDelays (gliding));
        shape (chunk);
        for (int i = 0; i < numSamples; ++i)
            finish (chunk, i, left[i], right[i]);
    }

    /** Whether every read of the next `numSamples` samples lies behind their writes, with a sample to
        spare for the interpolation partner and one for rounding. The glide moves the delay towards its
        target without passing it, and the modulation swings it by at most the two depths, so the smaller
        of delay and target less the depths bounds every read delay of the chunk (less one sample for the
        roundings). NaN takes the short road. */
    bool readsStayBehindWrites (int numSamples) const noexcept
    {
        const float shortest = std::min ({simd::leftOf (delays), simd::rightOf (delays), block.targetVovuzSamples}) -
                               block.wowDepth - block.flutterDepth - 1.0f;
        return shortest > (float) (numSamples + 2);
    }

    /** Stage 1: the read delays of the next sample: the glide towards the set delay, plus wow and flutter. */
    simd::FloatPair nextReadDelays (bool gliding) noexcept
    {
        if (gliding)
            delays = glideTowards (delays, block.targetVovuzSamples, block.vovuzGlide);
        const auto mod =
            fastSines.next() * simd::both (block.flutterDepth) + slowSines.next() * simd::both (block.wowDepth);
        return clampReadDelay (mod + delays, block.maxReadDelay);
    }

    /** Stage 2: sample i of the chunk read from both lines by its read delays behind its write position,
        through the loop filters. */
    void readAndFilter (Chunk& chunk, int i, simd::FloatPair readDelays) noexcept
    {
        int writeIndex = pos + i;
        if (writeIndex >= length)
            writeIndex -= length;
        // Two plain reads: their index work runs best on the integer side, beside the filters' vector work.
        auto y = simd::pairOf (readDelayLine (lineL, length, writeIndex, simd::leftOf (readDelays)),
                               readDelayLine (lineR, length, writeIndex, simd::rightOf (readDelays)));
        y = highCut.process<LoopFilter::Type::lowpass> (lowCut.process<LoopFilter::Type::highpass> (y));
        chunk.filtered[i] = simd::leftOf (y);
        chunk.filtered[chunk.count + i] = simd::rightOf (y);
    }

    /** Stage 3: the saturation curve over both channels of the chunk at once. */
    void shape (Chunk& chunk) const noexcept
    {
        saturation::curveBlock (chunk.filtered, chunk.shaped, 2 * chunk.count, curve);
    }

    /** Stage 4: the rest of sample i: auto gain, the feedback write, width, pan, ducking, the output mix
        and its limiter. */
    void finish (const Chunk& chunk, int i, float& left, float& right) noexcept
    {
        const float inL = left;
        const float inR = right;

        const float wc = next (p.wetCompensation, block.wc);
        float echoL = chunk.shaped[i] * wc;
        float echoR = chunk.shaped[chunk.count + i] * wc;

        if (block.agcOn)
        {
            const float peak = std::max (std::abs (echoL), std::abs (echoR));
            agcEnvelope = followEnvelope (agcEnvelope, peak, agcAttack, agcRelease);
            const float gain = agcEnvelope > block.agcThreshold ? block.agcThreshold / agcEnvelope : 1.0f;
            echoL *= gain;
            echoR *= gain;
            minAgcGain = std::min (gain, minAgcGain);
        }

        const float f = next (p.feedbackGain, block.feedback);
        if (block.pingPong)
        {
            lineL[pos] = (inR + inL) * 0.5f + f * echoR;
            lineR[pos] = f * echoL;
        }
        else
        {
            lineL[pos] = f * echoL + inL;
            lineR[pos] = f * echoR + inR;
        }
        if (++pos == length)
            pos = 0;

        const float wd = next (p.widthDirect, block.wd);
        const float wx = next (p.widthCross, block.wx);
        const float pl = next (p.panGainL, block.pl);
        const float pr = next (p.panGainR, block.pr);
        const float wetL = (wd * echoL + wx * echoR) * pl;
        const float wetR = (wd * echoR + wx * echoL) * pr;

        duckEnvelope =
            followEnvelope (duckEnvelope, std::max (std::abs (inL), std::abs (inR)), duckAttack, duckRelease);
        const float duck = 1.0f - next (p.duckAmount, block.duck) * std::min (duckEnvelope * 4.0f, 1.0f);

        const float dry = next (p.dryGain, block.dry);
        const float wet = next (p.wetGain, block.wet);
        const float w = wet * duck * block.makeUpGain;

        const float oL = wetL * w + dry * inL;
        const float oR = wetR * w + dry * inR;

        limiterEnvelope =
            followEnvelope (limiterEnvelope, std::max (std::abs (oL), std::abs (oR)), limiterAttack, limiterRelease);
        const float lg = limiterEnvelope > block.limiterThreshold ? block.limiterThreshold / limiterEnvelope : 1.0f;

        float outL = lg * oL;
        outL = outL < -1.0f ? -1.0f : std::min (outL, 1.0f);
        float outR = lg * oR;
        outR = outR < -1.0f ? -1.0f : std::min (outR, 1.0f);
        left = outL;
        right = outR;

        blockPeakL = std::max (std::abs (outL), blockPeakL);
        blockPeakR = std::max (std::abs (outR), blockPeakR);
    }

    /** The next value of a ramp; while no ramp moves, its target, which the block holds. */
    static float next (LinearRamp& ramp, float target) noexcept
    {
        if constexpr (rampsMoving)
            return ramp.getNextValue();
        else
            return target;
    }
};

template <bool rampsMoving>
void TamblaAudioProcessor::processSamples (float* left, float* right, int numSamples, const BlockValues& block)
{
    SampleLoop<rampsMoving> loop (*this, block);
    loop.run (left, right, numSamples);
    loop.storeState();

    outPeakL.store (std::max (outPeakL.load() * 0.8f, loop.blockPeakL));
    outPeakR.store (std::max (outPeakR.load() * 0.8f, loop.blockPeakR));

    if (!block.agcOn)
        agcReductionDb.store (0.0f);
    else if (!(loop.minAgcGain > 0.0f))
        agcReductionDb.store (-60.0f);
    else
        agcReductionDb.store (std::max (20.0f * std::log10 (loop.minAgcGain), -60.0f));
}

float TamblaAudioProcessor::saturate (float x) const
{
    return saturation::curve (x, {activeSatOn, activeSatType, driveFactor, satNorm});
}

float TamblaAudioProcessor::readVovuzInterpolated (const std::vector<float>& line, float delaySamples) const
{
    // Callers outside the sample loop get the same clamp the loop applies.
    if (vovuzLength < 8 || (int) line.size() != vovuzLength)
        return 0.0f;
    return readDelayLine (line.data(), vovuzLength, writePos, clampReadDelay (delaySamples, (float) (vovuzLength - 4)));
}
