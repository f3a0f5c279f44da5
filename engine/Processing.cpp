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
    double incSlowL, incSlowR, incFastL, incFastR;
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

    phaseSlowL = phaseSlowR = phaseFastL = phaseFastR = 0.0;
    samplesUntilResync = 0;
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
    block.incSlowL = 0.61 / sampleRate;
    block.incSlowR = 0.53 / sampleRate;
    block.incFastL = 3.7 / sampleRate;
    block.incFastR = 4.1 / sampleRate;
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

template <bool rampsMoving>
void TamblaAudioProcessor::processSamples (float* left, float* right, int numSamples, const BlockValues& block)
{
    // Everything the loop touches lives in locals, so the channel writes cannot alias it.
    float* const lineL = vovuzLineL.data();
    float* const lineR = vovuzLineR.data();
    const int length = vovuzLength;
    int pos = writePos;
    float delayL = smoothedVovuzL, delayR = smoothedVovuzR;
    double slowL = phaseSlowL, slowR = phaseSlowR, fastL = phaseFastL, fastR = phaseFastR;
    float agcEnvelope = agcEnv, limiterEnvelope = limiterEnv, duckEnvelope = duckEnv;
    const saturation::Settings curve{activeSatOn, activeSatType, driveFactor, satNorm};

    float minAgcGain = 1.0f;
    float blockPeakL = 0.0f, blockPeakR = 0.0f;

    SinePhasor sinSlowL = sinePhasors[0], sinSlowR = sinePhasors[1], sinFastL = sinePhasors[2],
               sinFastR = sinePhasors[3];
    int untilResync = samplesUntilResync;

    // Samples run in short chunks, stage by stage: the read delays, then (when every read of the chunk
    // lies behind the chunk's own writes) the reads and loop filters, the curve for the whole chunk at
    // once, and last the feedback writes and the output. The stages have no long chains between them,
    // so the processor overlaps the work of neighbouring samples; the results are the sample-by-sample
    // ones, value for value.
    constexpr int chunkSize = 32;
    static_assert (2 * chunkSize <= saturation::maxCurveBlock);
    float readDelayL[chunkSize], readDelayR[chunkSize];
    float filtered[2 * chunkSize], shaped[2 * chunkSize]; // left values in the first half

    auto readAndFilter = [&] (int i, int writeIndex)
    {
        float yL = readDelayLine (lineL, length, writeIndex, readDelayL[i]);
        float yR = readDelayLine (lineR, length, writeIndex, readDelayR[i]);
        lowCutFilter.processStereo<LoopFilter::Type::highpass> (yL, yR);
        highCutFilter.processStereo<LoopFilter::Type::lowpass> (yL, yR);
        filtered[i] = yL;
        filtered[chunkSize + i] = yR;
    };

    auto finishSample = [&] (int j, float satL, float satR)
    {
        const float inL = left[j];
        const float inR = right[j];

        const float wc = rampsMoving ? wetCompensation.getNextValue() : block.wc;
        float echoL = satL * wc;
        float echoR = satR * wc;

        if (block.agcOn)
        {
            const float p = std::max (std::abs (echoL), std::abs (echoR));
            agcEnvelope = followEnvelope (agcEnvelope, p, agcAttack, agcRelease);
            const float gain = agcEnvelope > block.agcThreshold ? block.agcThreshold / agcEnvelope : 1.0f;
            echoL *= gain;
            echoR *= gain;
            minAgcGain = std::min (gain, minAgcGain);
        }

        const float f = rampsMoving ? feedbackGain.getNextValue() : block.feedback;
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

        const float wd = rampsMoving ? widthDirect.getNextValue() : block.wd;
        const float wx = rampsMoving ? widthCross.getNextValue() : block.wx;
        const float pl = rampsMoving ? panGainL.getNextValue() : block.pl;
        const float pr = rampsMoving ? panGainR.getNextValue() : block.pr;
        const float wetL = (wd * echoL + wx * echoR) * pl;
        const float wetR = (wd * echoR + wx * echoL) * pr;

        duckEnvelope =
            followEnvelope (duckEnvelope, std::max (std::abs (inL), std::abs (inR)), duckAttack, duckRelease);
        const float duckDepth = rampsMoving ? duckAmount.getNextValue() : block.duck;
        const float duck = 1.0f - duckDepth * std::min (duckEnvelope * 4.0f, 1.0f);

        const float dry = rampsMoving ? dryGain.getNextValue() : block.dry;
        const float wet = rampsMoving ? wetGain.getNextValue() : block.wet;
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
        left[j] = outL;
        right[j] = outR;

        blockPeakL = std::max (std::abs (outL), blockPeakL);
        blockPeakR = std::max (std::abs (outR), blockPeakR);
    };

#if TAMBLA_SIMD_SSE2
    __m128d slowPhase = _mm_setr_pd (slowL, slowR), fastPhase = _mm_setr_pd (fastL, fastR);
    const __m128d slowInc = _mm_setr_pd (block.incSlowL, block.incSlowR);
    const __m128d fastInc = _mm_setr_pd (block.incFastL, block.incFastR);
    const __m128d oneV = _mm_set1_pd (1.0);
    const __m128 flutterV = _mm_set1_ps (block.flutterDepth), wowV = _mm_set1_ps (block.wowDepth);
    __m128d slowS = _mm_setr_pd (sinSlowL.s, sinSlowR.s), slowC = _mm_setr_pd (sinSlowL.c, sinSlowR.c);
    __m128d fastS = _mm_setr_pd (sinFastL.s, sinFastR.s), fastC = _mm_setr_pd (sinFastL.c, sinFastR.c);
    __m128d slowStepS = _mm_setr_pd (sinSlowL.stepSin, sinSlowR.stepSin);
    __m128d slowStepC = _mm_setr_pd (sinSlowL.stepCos, sinSlowR.stepCos);
    __m128d fastStepS = _mm_setr_pd (sinFastL.stepSin, sinFastR.stepSin);
    __m128d fastStepC = _mm_setr_pd (sinFastL.stepCos, sinFastR.stepCos);
#endif
    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunkSize)
    {
        const int count = std::min (chunkSize, numSamples - chunkStart);

        float shortestDelay = block.maxReadDelay;
        // A glide that has landed stays on its target: the chunk can skip the per-sample step.
        const bool gliding = !juce::exactlyEqual (delayL, block.targetVovuzSamples) ||
                             !juce::exactlyEqual (delayR, block.targetVovuzSamples);
#if TAMBLA_SIMD_SSE2
        // The four phases and phasors as two pairs (slow left and right, fast left and right): the same
        // operations as the scalar form, two lanes at a time.
        for (int i = 0; i < count; ++i)
        {
            if (untilResync == 0)
            {
                untilResync = SinePhasor::resyncInterval;
                slowL = _mm_cvtsd_f64 (slowPhase);
                slowR = _mm_cvtsd_f64 (_mm_unpackhi_pd (slowPhase, slowPhase));
                fastL = _mm_cvtsd_f64 (fastPhase);
                fastR = _mm_cvtsd_f64 (_mm_unpackhi_pd (fastPhase, fastPhase));
                sinSlowL.start (slowL, block.incSlowL);
                sinSlowR.start (slowR, block.incSlowR);
                sinFastL.start (fastL, block.incFastL);
                sinFastR.start (fastR, block.incFastR);
                slowS = _mm_setr_pd (sinSlowL.s, sinSlowR.s);
                slowC = _mm_setr_pd (sinSlowL.c, sinSlowR.c);
                fastS = _mm_setr_pd (sinFastL.s, sinFastR.s);
                fastC = _mm_setr_pd (sinFastL.c, sinFastR.c);
                slowStepS = _mm_setr_pd (sinSlowL.stepSin, sinSlowR.stepSin);
                slowStepC = _mm_setr_pd (sinSlowL.stepCos, sinSlowR.stepCos);
                fastStepS = _mm_setr_pd (sinFastL.stepSin, sinFastR.stepSin);
                fastStepC = _mm_setr_pd (sinFastL.stepCos, sinFastR.stepCos);
            }

            if (gliding)
            {
                delayL = glideTowards (delayL, block.targetVovuzSamples, block.vovuzGlide);
                delayR = glideTowards (delayR, block.targetVovuzSamples, block.vovuzGlide);
            }

            // Lanes 0 and 1: left and right. modL = fast + slow and modR = slow + fast add the same pair.
            const __m128 slowF = _mm_cvtpd_ps (slowS), fastF = _mm_cvtpd_ps (fastS);
            const __m128 mod = _mm_add_ps (_mm_mul_ps (fastF, flutterV), _mm_mul_ps (slowF, wowV));
            const float modL = _mm_cvtss_f32 (mod);
            const float modR = _mm_cvtss_f32 (_mm_shuffle_ps (mod, mod, 1));

            slowPhase = _mm_add_pd (slowPhase, slowInc);
            slowPhase = _mm_sub_pd (slowPhase, _mm_and_pd (_mm_cmpge_pd (slowPhase, oneV), oneV));
            fastPhase = _mm_add_pd (fastPhase, fastInc);
            fastPhase = _mm_sub_pd (fastPhase, _mm_and_pd (_mm_cmpge_pd (fastPhase, oneV), oneV));

            const __m128d nextSlowS = _mm_add_pd (_mm_mul_pd (slowS, slowStepC), _mm_mul_pd (slowC, slowStepS));
            slowC = _mm_sub_pd (_mm_mul_pd (slowC, slowStepC), _mm_mul_pd (slowS, slowStepS));
            slowS = nextSlowS;
            const __m128d nextFastS = _mm_add_pd (_mm_mul_pd (fastS, fastStepC), _mm_mul_pd (fastC, fastStepS));
            fastC = _mm_sub_pd (_mm_mul_pd (fastC, fastStepC), _mm_mul_pd (fastS, fastStepS));
            fastS = nextFastS;
            --untilResync;

            readDelayL[i] = clampReadDelay (modL + delayL, block.maxReadDelay);
            readDelayR[i] = clampReadDelay (modR + delayR, block.maxReadDelay);
            shortestDelay = std::min ({shortestDelay, readDelayL[i], readDelayR[i]});
        }
#else
        for (int i = 0; i < count; ++i)
        {
            if (untilResync == 0)
            {
                untilResync = SinePhasor::resyncInterval;
                sinSlowL.start (slowL, block.incSlowL);
                sinSlowR.start (slowR, block.incSlowR);
                sinFastL.start (fastL, block.incFastL);
                sinFastR.start (fastR, block.incFastR);
            }

            if (gliding)
            {
                delayL = glideTowards (delayL, block.targetVovuzSamples, block.vovuzGlide);
                delayR = glideTowards (delayR, block.targetVovuzSamples, block.vovuzGlide);
            }

            const float modL =
                (float) sinFastL.value() * block.flutterDepth + (float) sinSlowL.value() * block.wowDepth;
            const float modR =
                (float) sinSlowR.value() * block.wowDepth + (float) sinFastR.value() * block.flutterDepth;

            slowL += block.incSlowL;
            if (slowL >= 1.0)
                slowL -= 1.0;
            slowR += block.incSlowR;
            if (slowR >= 1.0)
                slowR -= 1.0;
            fastL += block.incFastL;
            if (fastL >= 1.0)
                fastL -= 1.0;
            fastR += block.incFastR;
            if (fastR >= 1.0)
                fastR -= 1.0;
            sinSlowL.advance();
            sinSlowR.advance();
            sinFastL.advance();
            sinFastR.advance();
            --untilResync;

            readDelayL[i] = clampReadDelay (modL + delayL, block.maxReadDelay);
            readDelayR[i] = clampReadDelay (modR + delayR, block.maxReadDelay);
            shortestDelay = std::min ({shortestDelay, readDelayL[i], readDelayR[i]});
        }
#endif

        // Reads ahead of the writes need every read to lie behind this chunk's writes, with a sample to
        // spare for the interpolation partner and one for rounding.
        if (shortestDelay > (float) (count + 2))
        {
#if TAMBLA_SIMD_SSE2
            auto lowCut = lowCutFilter.loadStereo();
            auto highCut = highCutFilter.loadStereo();
            for (int i = 0, w = pos; i < count; ++i)
            {
                const float yL = readDelayLine (lineL, length, w, readDelayL[i]);
                const float yR = readDelayLine (lineR, length, w, readDelayR[i]);
                __m128 y = _mm_setr_ps (yL, yR, 0.0f, 0.0f);
                y = highCut.process<LoopFilter::Type::lowpass> (lowCut.process<LoopFilter::Type::highpass> (y));
                filtered[i] = _mm_cvtss_f32 (y);
                filtered[chunkSize + i] = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
                if (++w == length)
                    w = 0;
            }
            lowCutFilter.storeStereo (lowCut);
            highCutFilter.storeStereo (highCut);
#else
            for (int i = 0, w = pos; i < count; ++i)
            {
                readAndFilter (i, w);
                if (++w == length)
                    w = 0;
            }
#endif
            if (count == chunkSize)
            {
                saturation::curveBlock (filtered, shaped, 2 * chunkSize, curve); // both halves are full
            }
            else
            {
                saturation::curveBlock (filtered, shaped, count, curve);
                saturation::curveBlock (filtered + chunkSize, shaped + chunkSize, count, curve);
            }
            for (int i = 0; i < count; ++i)
                finishSample (chunkStart + i, shaped[i], shaped[chunkSize + i]);
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                readAndFilter (i, pos);
                finishSample (chunkStart + i, saturation::curve (filtered[i], curve),
                              saturation::curve (filtered[chunkSize + i], curve));
            }
        }
    }

#if TAMBLA_SIMD_SSE2
    slowL = _mm_cvtsd_f64 (slowPhase);
    slowR = _mm_cvtsd_f64 (_mm_unpackhi_pd (slowPhase, slowPhase));
    fastL = _mm_cvtsd_f64 (fastPhase);
    fastR = _mm_cvtsd_f64 (_mm_unpackhi_pd (fastPhase, fastPhase));
    auto storePair = [] (__m128d pair, double& first, double& second)
    {
        first = _mm_cvtsd_f64 (pair);
        second = _mm_cvtsd_f64 (_mm_unpackhi_pd (pair, pair));
    };
    storePair (slowS, sinSlowL.s, sinSlowR.s);
    storePair (slowC, sinSlowL.c, sinSlowR.c);
    storePair (fastS, sinFastL.s, sinFastR.s);
    storePair (fastC, sinFastL.c, sinFastR.c);
    storePair (slowStepS, sinSlowL.stepSin, sinSlowR.stepSin);
    storePair (slowStepC, sinSlowL.stepCos, sinSlowR.stepCos);
    storePair (fastStepS, sinFastL.stepSin, sinFastR.stepSin);
    storePair (fastStepC, sinFastL.stepCos, sinFastR.stepCos);
#endif
    writePos = pos;
    sinePhasors[0] = sinSlowL;
    sinePhasors[1] = sinSlowR;
    sinePhasors[2] = sinFastL;
    sinePhasors[3] = sinFastR;
    samplesUntilResync = untilResync;
    smoothedVovuzL = delayL;
    smoothedVovuzR = delayR;
    phaseSlowL = slowL;
    phaseSlowR = slowR;
    phaseFastL = fastL;
    phaseFastR = fastR;
    agcEnv = agcEnvelope;
    limiterEnv = limiterEnvelope;
    duckEnv = duckEnvelope;

    outPeakL.store (std::max (outPeakL.load() * 0.8f, blockPeakL));
    outPeakR.store (std::max (outPeakR.load() * 0.8f, blockPeakR));

    if (!block.agcOn)
        agcReductionDb.store (0.0f);
    else if (!(minAgcGain > 0.0f))
        agcReductionDb.store (-60.0f);
    else
        agcReductionDb.store (std::max (20.0f * std::log10 (minAgcGain), -60.0f));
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
