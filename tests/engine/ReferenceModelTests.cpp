// The processor against a plain, per-sample model of the algorithm written for clarity rather than speed:
// library sines, tanhf and expf, the framework's own filter and ramps, every value recomputed every block.
// The processor's faster forms must give the same output within float rounding.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

using namespace enginetest;

namespace
{
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// Holds the reference state for one stereo instance: two delay lines sharing one write position,
// the glide positions, four modulation phases, two filters, three envelopes and the ramps. prepare
// must run before process, and params must hold every id that process looks up, because
// std::map::at throws on a missing one.
struct Model
{
    // Parameter values by id, copied from the processor before each block so both sides work from
    // identical numbers.
    std::map<std::string, float> params;
    double rate = 48000.0;
    std::vector<float> lineL, lineR;
    // writePos is where the next sample of both lines is written; it stays in [0, length).
    int writePos = 0, length = 0;
    // Current delay of each side in samples, gliding toward the set time.
    float smoothL = 0, smoothR = 0;
    double phases[4]{}; // slow L, slow R, fast L, fast R
    juce::dsp::StateVariableTPTFilter<float> lowCut, highCut;
    // Envelope values with their attack and release coefficients, for the auto gain, the output
    // limiter and the ducker.
    float agcEnv = 0, agcA = 0, agcR = 0, limEnv = 0, limA = 0, limR = 0, duckEnv = 0, duckA = 0, duckR = 0;
    // Linear ramps toward per-block targets: dry and wet gains, feedback, the direct and crossed
    // width gains, the left and right pan gains, the wet compensation and the duck depth.
    Ramp dry, wet, fbk, wd, wx, wc, pl, pr, duckAmount;
    bool satOn = true;
    int satType = 0;
    // k is the drive factor and norm the divisor that brings the curve's peak over [-1, 1] to 1;
    // process sets both each block.
    float k = 1, norm = 1;
    // stoppedAfterPlay turns on in the first block after playing ends and stays on until playing
    // starts again.
    bool wasPlaying = false, stoppedAfterPlay = false;

    // One-pole coefficient for a time constant of n samples, exp(-1/n); the 1 ms limiter attack at
    // 48 kHz gives n = 48 and about 0.9794.
    static float coefficient (double n) { return expf (-1.0f / (float) n); }

    void prepare (double sampleRate)
    {
        rate = sampleRate;
        // The cast truncates toward zero, so the line holds 4.5 seconds plus 8 samples: 216008 at
        // 48 kHz, 9008 at 2 kHz.
        length = 8 - (int) (rate * -4.5);
        lineL.assign ((size_t) length, 0.0f);
        lineR.assign ((size_t) length, 0.0f);
        writePos = 0;
        // Both sides start at a quarter second of delay, 12000 samples at 48 kHz, and glide from
        // there.
        smoothL = smoothR = (float) (rate * 0.25);
        const juce::dsp::ProcessSpec spec{rate, 512, 2};
        lowCut.prepare (spec);
        highCut.prepare (spec);
        // The low cut is a high-pass and the high cut a low-pass; each filter object serves both
        // channels.
        lowCut.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highCut.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        // Auto gain attacks in 2 ms and releases in 180 ms, the limiter in 1 and 100 ms, the
        // ducker in 5 and 250 ms.
        agcA = coefficient ((2.0 * rate) * 0.001);
        agcR = coefficient (rate * 180.0 * 0.001);
        limA = coefficient (rate * 0.001);
        limR = coefficient (rate * 100.0 * 0.001);
        duckA = coefficient (rate * 0.005);
        duckR = coefficient (rate * 0.25);
        // Every ramp lasts 30 ms, and reset also snaps it to its target.
        for (auto* r : {&duckAmount, &dry, &wet, &fbk, &wd, &wx, &wc, &pl, &pr})
            r->reset (rate, 0.03);
        // Envelopes and phases restart at zero, so a second prepare at another rate starts from
        // the same state as the first.
        agcEnv = limEnv = duckEnv = 0.0f;
        for (auto& phase : phases)
            phase = 0.0;
    }

    // Silences what the delay holds: both lines, the filter states and the auto gain and limiter
    // envelopes. The duck envelope, the glide positions, the phases and the ramps carry on
    // unchanged.
    void panic()
    {
        std::fill (lineL.begin(), lineL.end(), 0.0f);
        std::fill (lineR.begin(), lineR.end(), 0.0f);
        lowCut.reset();
        highCut.reset();
        agcEnv = limEnv = 0.0f;
    }

    // Clamps to [-1, 1], then shapes by satType: 0, and 1 on the positive side, use tanh(k·x); 1
    // below zero uses a lower-gain tanh plus a small even term; any other value uses an
    // exponential curve clipped at ±0.8 and rescaled by 1/0.8. Each form divides by norm. With k =
    // 1 and norm = tanh(1) = 0.7616, an input of 0.5 gives 0.4621 / 0.7616 = 0.6068.
    float saturate (float x) const
    {
        const float c = x < -1.0f ? -1.0f : std::min (x, 1.0f);
        if (!satOn)
            return c;
        if (satType == 0 || (satType == 1 && c >= 0.0f))
            return tanhf (k * c) / norm;
        if (satType == 1)
            return (tanhf ((k * 0.55f) * c) * 0.85f + ((k - 1.0f) * 0.02f / 14.0f) * c * c) / norm;
        // The exponential curve works on |x| and restores the sign afterwards, so it is odd.
        const float s = c < 0.0f ? -1.0f : 1.0f;
        float y = (1.0f - expf (-std::abs ((k * 1.6f) * c))) * s;
        y = y < -0.8f ? -0.8f : std::min (y, 0.8f);
        return y / 0.8f / norm;
    }

    // One-pole envelope step toward p, using the attack coefficient when p is above the envelope
    // and the release one otherwise; a coefficient nearer 1 keeps more of the old envelope.
    static float follow (float env, float p, float a, float r)
    {
        const float c = p > env ? a : r;
        return (1 - c) * p + c * env;
    }

    // Reads d samples behind writePos with linear interpolation, wrapping round the line. With
    // length 10, writePos 3 and d 5.25: pos = -2.25 + 10 = 7.75, i = 7, and the result is line[7]
    // + 0.75·(line[8] - line[7]).
    float read (const std::vector<float>& line, float d) const
    {
        float pos = (float) writePos - d;
        while (pos < 0)
            pos += (float) length;
        int i = (int) pos;
        if (i >= length) // the same guard as the processor: a position just below 0 can round up to the length
        {
            i -= length;
            pos -= (float) length;
        }
        // i + 1 wraps to 0 at the end of the line.
        return (line[(size_t) ((i + 1) % length)] - line[(size_t) i]) * (pos - (float) i) + line[(size_t) i];
    }

    // Runs samples [start, start + n) in place. Settings are read once per block and become ramp
    // targets or block constants; each sample then follows the path: glide and modulate the delay,
    // read, filter, saturate and scale, auto gain, write back with feedback, width and pan,
    // ducking, dry and wet mix, limiter and final clip.
    void process (std::vector<float>& left, std::vector<float>& right, int start, int n, float bpm,
                  bool playing = false)
    {
        auto p = [this] (const char* id) { return params.at (id); };
        duckAmount.setTargetValue (p ("duck"));
        // Switches count as on above 0.5.
        const bool pingpong = p ("pingpong") > 0.5f, bypass = p ("bypass") > 0.5f, agc = p ("agc") > 0.5f,
                   dryKill = p ("dryKill") > 0.5f, sync = p ("sync") > 0.5f;
        satOn = p ("sat") > 0.5f;
        satType = (int) p ("satType");
        const int div = (int) p ("div");
        // Both cutoffs are capped at 0.45 of the rate, 900 Hz at 2 kHz.
        const float effectiveHighCut = std::min (p ("lp"), (float) (rate * 0.45));
        float timeMs = p ("time");
        // Synced time is a beat length times the division's beats, with tempo floored at 20 bpm
        // and the result held to 20 to 2000 ms; at 120 bpm one beat is 500 ms.
        if (sync)
        {
            const float t = 60000.0f / std::max (bpm, 20.0f) * divisionToBeats (std::clamp (div, 0, 7));
            timeMs = t < 20.0f ? 20.0f : std::min (t, 2000.0f);
        }
        // Drive 0 to 1 maps k to 1 to 15.
        k = p ("drive") * 14.0f + 1.0f;
        // norm must be 1 while scanning so the scan measures the raw curve.
        norm = 1.0f;
        float peak = 0.0f;
        // Scans 65 points from -1 to 1 in steps of 1/32 for the largest output magnitude; a zero
        // peak leaves norm at 1.
        for (int i = 0; i <= 64; ++i)
            peak = std::max (std::abs (saturate ((float) i * 0.03125f - 1.0f)), peak);
        norm = peak > 0.0f ? peak : 1.0f;
        // Small-signal gain is the curve's slope measured at 0.001, floored at 1, and exactly 1
        // when saturation is off.
        const float ssg = satOn ? std::max (saturate (0.001f) / 0.001f, 1.0f) : 1.0f;
        float fbTarget = p ("fb");
        // With neither saturation nor auto gain to hold it back, feedback is capped at 0.97.
        if (!satOn && !agc)
            fbTarget = std::min (0.97f, fbTarget);
        if (playing)
        {
            wasPlaying = true;
            stoppedAfterPlay = false;
        }
        else if (wasPlaying)
        {
            wasPlaying = false;
            stoppedAfterPlay = true;
        }
        // After the transport stops, feedback is capped at 0.85 unless crazy is at least 0.01.
        if (stoppedAfterPlay && p ("crazy") < 0.01f)
            fbTarget = std::min (0.85f, fbTarget);
        lowCut.setCutoffFrequency (std::min (p ("hp"), (float) (rate * 0.45)));
        highCut.setCutoffFrequency (effectiveHighCut);
        // Resonance is a dB figure applied to a Q of 1/sqrt(2) and floored at 0.1; the low cut
        // takes only 0.6 of the dB figure.
        lowCut.setResonance (std::max (0.1f, powf (10.0f, p ("res") * 0.6f / 20.0f) * 0.70710677f));
        highCut.setResonance (std::max (0.1f, powf (10.0f, p ("res") / 20.0f) * 0.70710677f));
        const float mix = p ("mix"), width = p ("width"), pan = p ("pan"), crazy = p ("crazy");
        // Equal-power mix: mix 0.5 gives 0.7071 to both dry and wet. Bypass passes only dry; dry
        // kill drops it.
        dry.setTargetValue (bypass ? 1.0f : (dryKill ? 0.0f : cosf (mix * 1.5707964f)));
        wet.setTargetValue (bypass ? 0.0f : sinf (mix * 1.5707964f));
        fbk.setTargetValue (fbTarget);
        // Width 1 gives direct gain 1 and crossed 0; width 0 gives 0.5 and 0.5, the same wet
        // signal on both sides.
        wd.setTargetValue ((width + 1.0f) * 0.5f);
        wx.setTargetValue ((1.0f - width) * 0.5f);
        // Pan only lowers the far side: pan -0.4 gives left 1 and right 0.6.
        pl.setTargetValue (std::min (1.0f - pan, 1.0f));
        pr.setTargetValue (std::min (1.0f + pan, 1.0f));
        const float g = satOn ? 1.0f / (p ("drive") * 0.35f + 1.0f) : 1.0f;
        const float r = 1.0f / ssg;
        // Wet compensation moves geometrically from 1/ssg at crazy 0 to g at crazy 1; at drive 1
        // with ssg near 15, that is 1/15 at crazy 0 and 1/1.35 = 0.7407 at crazy 1.
        wc.setTargetValue (powf (g / r, crazy) * r);
        // Make-up is sqrt(ssg), at most 2, fading to 1 as crazy reaches 1; ssg 1.313 gives 1.1459
        // at crazy 0.
        const float makeUp = powf (sqrtf (std::min (4.0f, ssg)), 1.0f - crazy);
        // Delay target in samples: 180 ms at 44.1 kHz is 7938.
        const float target = (float) ((double) timeMs * 0.001 * rate);
        // Glide coefficient for an 80 ms time constant.
        const float glide = 1.0f - expf (-1.0f / (float) (rate * 0.08));
        // Modulation depths in samples: at 48 kHz and wob 1, 168 for wow and 12 for flutter.
        const float wow = (float) rate * (p ("wob") * 0.0035f), flutter = (float) rate * (p ("wob") * 0.00025f);
        // Phase steps in cycles per sample: 0.61 and 0.53 Hz wow and 3.7 and 4.1 Hz flutter, a
        // different rate on each side.
        const double inc[4] = {0.61 / rate, 0.53 / rate, 3.7 / rate, 4.1 / rate};
        // Auto gain holds the wet near 10^-0.7, about 0.1995, and the limiter the output near
        // 10^-0.05, about 0.891.
        const float agcT = powf (10.0f, -0.7f), limT = powf (10.0f, -0.05f);
        const double twoPi = 6.283185307179586;

        for (int j = start; j < start + n; ++j)
        {
            const float inL = left[(size_t) j], inR = right[(size_t) j];
            // A glide step too small to move the delay lands on the target.
            const float nextL = (target - smoothL) * glide + smoothL, nextR = (target - smoothR) * glide + smoothR;
            smoothL = nextL == smoothL ? target : nextL;
            smoothR = nextR == smoothR ? target : nextR;
            // Modulation uses the phases from before this sample's step.
            const float modL =
                (float) std::sin (twoPi * phases[2]) * flutter + (float) std::sin (twoPi * phases[0]) * wow;
            const float modR =
                (float) std::sin (twoPi * phases[1]) * wow + (float) std::sin (twoPi * phases[3]) * flutter;
            for (int o = 0; o < 4; ++o)
            {
                phases[o] += inc[o];
                if (phases[o] >= 1.0)
                    phases[o] -= 1.0;
            }
            float dL = modL + smoothL, dR = modR + smoothR;
            // Whatever the modulation adds, the delay stays between 1 and length - 4 samples.
            dL = dL < 1.0f ? 1.0f : std::min (dL, (float) (length - 4));
            dR = dR < 1.0f ? 1.0f : std::min (dR, (float) (length - 4));
            const float yL = read (lineL, dL), yR = read (lineR, dR);
            // Low cut, then high cut; channel 0 of each filter's state is left and channel 1
            // right.
            const float fL = highCut.processSample (0, lowCut.processSample (0, yL));
            const float fR = highCut.processSample (1, lowCut.processSample (1, yR));
            const float w = wc.getNextValue();
            float eL = saturate (fL) * w, eR = saturate (fR) * w;
            // Auto gain follows the larger side with one envelope, so both sides get the same
            // gain.
            if (agc)
            {
                agcEnv = follow (agcEnv, std::max (std::abs (eL), std::abs (eR)), agcA, agcR);
                const float gain = agcEnv > agcT ? agcT / agcEnv : 1.0f;
                eL *= gain;
                eR *= gain;
            }
            const float f = fbk.getNextValue();
            // Ping-pong feeds the mono input only to the left line and crosses the feedback, so
            // echoes alternate sides; otherwise each line takes its own input and its own
            // feedback.
            if (pingpong)
            {
                lineL[(size_t) writePos] = (inR + inL) * 0.5f + f * eR;
                lineR[(size_t) writePos] = f * eL;
            }
            else
            {
                lineL[(size_t) writePos] = f * eL + inL;
                lineR[(size_t) writePos] = f * eR + inR;
            }
            // The write position advances after writing, so the next read measures from the sample
            // just written.
            if (++writePos == length)
                writePos = 0;
            const float a = wd.getNextValue(), b = wx.getNextValue(), gl = pl.getNextValue(), gr = pr.getNextValue();
            // Width mixes direct and crossed wet, then pan scales each side.
            const float wetL = (a * eL + b * eR) * gl, wetR = (a * eR + b * eL) * gr;
            // The ducker follows the input, pushing the wet down while input plays: an envelope of
            // 0.25 or more with duck 0.6 leaves 0.4 of the wet.
            duckEnv = follow (duckEnv, std::max (std::abs (inL), std::abs (inR)), duckA, duckR);
            const float duck = 1.0f - duckAmount.getNextValue() * std::min (duckEnv * 4.0f, 1.0f);
            const float dg = dry.getNextValue(), wg = wet.getNextValue();
            const float ww = wg * duck * makeUp;
            const float oL = wetL * ww + dg * inL, oR = wetR * ww + dg * inR;
            // The limiter works on the summed output with one gain for both sides, and a hard clip
            // to ±1 follows.
            limEnv = follow (limEnv, std::max (std::abs (oL), std::abs (oR)), limA, limR);
            const float lg = limEnv > limT ? limT / limEnv : 1.0f;
            float outL = lg * oL, outR = lg * oR;
            left[(size_t) j] = outL < -1.0f ? -1.0f : std::min (outL, 1.0f);
            right[(size_t) j] = outR < -1.0f ? -1.0f : std::min (outR, 1.0f);
        }
    }
};

/** Noise bursts of 50 ms every 400 ms, the right side at half level. */
Stereo burstInput (int total, double rate, unsigned seed)
{
    auto input = silence (total);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-0.6f, 0.6f);
    for (int i = 0; i < total; ++i)
    {
        // At 48 kHz the period is 19200 samples and each burst its first 2400. Left and right
        // draws alternate from one generator, so the input depends only on the seed.
        const bool burst = (i % (int) (rate * 0.4)) < (int) (rate * 0.05);
        input.left[(size_t) i] = burst ? d (random) : 0.0f;
        input.right[(size_t) i] = burst ? d (random) * 0.5f : 0.0f;
    }
    return input;
}

/** Runs [start, start + n) of `io` through the processor in place. */
void processInPlace (TamblaAudioProcessor& processor, Stereo& io, int start, int n)
{
    // The buffer holds exactly n samples, so each call is one block of that length for the
    // processor.
    juce::AudioBuffer<float> buffer (2, n);
    buffer.copyFrom (0, 0, io.left.data() + start, n);
    buffer.copyFrom (1, 0, io.right.data() + start, n);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    std::copy_n (buffer.getReadPointer (0), n, io.left.begin() + start);
    std::copy_n (buffer.getReadPointer (1), n, io.right.begin() + start);
}

// Largest absolute difference over both channels; b must be at least as long as a.
float worstDifference (const Stereo& a, const Stereo& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i)
        worst = std::max ({worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i])});
    return worst;
}

// One comparison run: sample rate, block size, settings applied before prepare and settings
// applied halfway through.
struct Scenario
{
    const char* name;
    double rate;
    int blockSize;
    std::vector<std::pair<const char*, float>> settings;
    std::vector<std::pair<const char*, float>> laterSettings; // applied halfway, so ramps move
};

// Sets both sides up alike, feeds 1.5 s of bursts through model and processor in the same block
// sizes, and requires agreement within 2e-5 and a second half that is not silent.
void runScenario (const Scenario& s)
{
    SCOPED_TRACE (s.name);
    juce::ScopedNoDenormals noDenormals; // as the processor runs
    TamblaAudioProcessor processor;
    Model model;
    // Sets the processor first and then copies every parameter back from it, so the model sees the
    // processor's stored values rather than the requested ones.
    auto apply = [&] (const std::vector<std::pair<const char*, float>>& settings)
    {
        for (const auto& [id, value] : settings)
            setParam (processor, id, value);
        for (const auto& spec : parameterTable)
            model.params[spec.id] = getParamValue (processor.apvts, spec.id);
    };
    // Settings apply before prepare, so both sides start with them.
    apply (s.settings);
    processor.prepareToPlay (s.rate, s.blockSize);
    model.prepare (s.rate);

    const int total = (int) (s.rate * 1.5);
    const auto input = burstInput (total, s.rate, 17);

    auto expected = input;
    auto actual = input;
    for (int start = 0; start < total; start += s.blockSize)
    {
        // True only in the first block that reaches the halfway mark: at 48 kHz with 512-sample
        // blocks, total / 2 = 36000 and that block starts at 36352.
        if (start >= total / 2 && start - s.blockSize < total / 2)
            apply (s.laterSettings);
        const int n = std::min (s.blockSize, total - start);
        // The model is given 120 bpm for synced times.
        model.process (expected.left, expected.right, start, n, 120.0f);
        processInPlace (processor, actual, start, n);
    }
    EXPECT_LT (worstDifference (actual, expected), 2e-5f);
    EXPECT_GT (peakIn (expected.left, total / 2, total), 0.01f); // the scenario does make sound
}
} // namespace

TEST (ReferenceModel, ProcessorMatchesThePlainAlgorithm)
{
    // The last case sets the low cut at 2000 Hz, above the cap of 0.45 × 3000 = 1350 Hz, and later
    // moves it to 1000 Hz, below the cap.
    const Scenario scenarios[] = {
        {"defaults", 48000.0, 512, {}, {{"mix", 0.8f}, {"wob", 0.6f}}},
        {"tape, sync off, wobble",
         44100.0,
         256,
         {{"sync", 0.0f}, {"time", 180.0f}, {"wob", 1.0f}, {"drive", 0.4f}, {"fb", 0.7f}},
         {{"time", 90.0f}, {"width", 0.3f}, {"pan", -0.4f}}},
        {"tube, straight, ducking",
         48000.0,
         480,
         {{"satType", 1.0f},
          {"drive", 0.8f},
          {"crazy", 0.4f},
          {"pingpong", 0.0f},
          {"duck", 0.6f},
          {"res", 9.0f},
          {"hp", 400.0f},
          {"lp", 3000.0f}},
         {{"crazy", 0.9f}, {"dryKill", 1.0f}}},
        {"fuzz, auto gain off",
         96000.0,
         1024,
         {{"satType", 2.0f}, {"drive", 1.0f}, {"agc", 0.0f}, {"fb", 0.6f}, {"wob", 0.3f}},
         {{"bypass", 1.0f}, {"sat", 0.0f}}},
        {"low rate, short delay",
         2000.0,
         64,
         {{"sync", 0.0f}, {"time", 20.0f}, {"wob", 1.0f}, {"fb", 0.8f}, {"lp", 800.0f}, {"hp", 30.0f}},
         {{"time", 25.0f}}},
        {"low rate, low cut above half the rate",
         3000.0,
         64,
         {{"hp", 2000.0f}, {"res", 14.0f}, {"fb", 0.9f}, {"sat", 0.0f}, {"agc", 0.0f}, {"mix", 1.0f}},
         {{"hp", 1000.0f}}},
    };
    for (const auto& s : scenarios)
        runScenario (s);
}

TEST (ReferenceModel, OneChangedParameterTakesEffectInItsBlock)
{
    // Short blocks with a single setting changed halfway: work kept from earlier blocks must follow it.
    const Scenario scenarios[] = {
        {"resonance", 48000.0, 32, {{"res", 3.0f}}, {{"res", 12.0f}}},
        {"low cut", 48000.0, 32, {{"hp", 200.0f}}, {{"hp", 900.0f}}},
        {"high cut", 48000.0, 32, {{"lp", 9000.0f}}, {{"lp", 1500.0f}}},
        {"drive", 48000.0, 32, {{"drive", 0.2f}}, {{"drive", 0.9f}}},
        {"curve", 48000.0, 32, {{"drive", 0.5f}}, {{"satType", 2.0f}}},
        {"crazy", 48000.0, 32, {{"crazy", 0.1f}}, {{"crazy", 0.7f}}},
        {"mix", 48000.0, 32, {{"mix", 0.3f}}, {{"mix", 0.6f}}},
    };
    // With 32-sample blocks at 48 kHz, total / 2 = 36000 is a block start, so each change lands
    // exactly there.
    for (const auto& s : scenarios)
        runScenario (s);
}

TEST (ReferenceModel, FollowsSampleRateChangesWithFixedSettings)
{
    // Prepared again at a new rate with nothing else changed: every per-rate value (filter coefficients,
    // envelope coefficients, glide, modulation rates, ramp lengths, line length) must follow the new rate
    // even though no setting gives a reason to work it out again.
    juce::ScopedNoDenormals noDenormals;
    // One processor and one model are reused across all three rates; parameters are set and copied
    // to the model once.
    TamblaAudioProcessor processor;
    Model model;
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>>{{"sync", 0.0f},
                                                                                        {"time", 180.0f},
                                                                                        {"hp", 300.0f},
                                                                                        {"lp", 5000.0f},
                                                                                        {"res", 6.0f},
                                                                                        {"wob", 0.5f},
                                                                                        {"fb", 0.6f},
                                                                                        {"drive", 0.3f},
                                                                                        {"duck", 0.3f}})
        setParam (processor, id, value);
    for (const auto& spec : parameterTable)
        model.params[spec.id] = getParamValue (processor.apvts, spec.id);

    for (double rate : {48000.0, 96000.0, 44100.0})
    {
        SCOPED_TRACE (rate);
        processor.prepareToPlay (rate, 512);
        model.prepare (rate);
        const int total = (int) (rate * 0.9);
        // Seeding with the rate gives each rate its own bursts.
        const auto input = burstInput (total, rate, (unsigned) rate);
        auto expected = input, actual = input;
        for (int start = 0; start < total; start += 512)
        {
            const int n = std::min (512, total - start);
            model.process (expected.left, expected.right, start, n, 120.0f);
            processInPlace (processor, actual, start, n);
        }
        EXPECT_LT (worstDifference (actual, expected), 2e-5f);
        EXPECT_GT (peakIn (expected.left, total / 2, total), 0.01f);
    }
}

TEST (ReferenceModel, FollowsRandomAutomationTempoTransportAndPanic)
{
    // Before every block each parameter may move, to a random value or to either end of its range (so
    // that single changes reach the per-block caches and the knobs' ends occur, as in real automation);
    // blocks have random lengths (some longer than prepared), and the tempo, the transport and the panic
    // request change now and then.
    juce::ScopedNoDenormals noDenormals;
    constexpr double rate = 48000.0;
    TamblaAudioProcessor processor;
    Model model;
    // The play head supplies tempo and transport to the processor; the same values are passed to
    // the model.
    TestPlayHead head;
    head.bpm = 120.0;
    processor.setPlayHead (&head);
    processor.prepareToPlay (rate, 512);
    model.prepare (rate);

    const int total = (int) (rate * 4.0);
    const auto input = burstInput (total, rate, 5);
    auto expected = input, actual = input;
    std::mt19937 random (23);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> blockLength (1, 1100);
    int blocks = 0, panics = 0, tempoChanges = 0, transportChanges = 0;
    for (int start = 0; start < total; ++blocks)
    {
        const int n = std::min (blockLength (random), total - start);
        // One block in ten moves every parameter; otherwise each moves with odds of one in five,
        // to 0 or 1 with odds of one in eight each and to a uniform value otherwise.
        const bool all = random() % 10 == 0;
        for (auto* param : processor.getParameters())
            if (all || random() % 5 == 0)
            {
                const auto kind = random() % 8;
                param->setValueNotifyingHost (kind == 0 ? 0.0f : (kind == 1 ? 1.0f : unit (random)));
            }
        // Copied after the moves, so the model gets the processor's stored values.
        for (const auto& spec : parameterTable)
            model.params[spec.id] = getParamValue (processor.apvts, spec.id);
        if (random() % 12 == 0)
        {
            head.bpm = 40.0 + 200.0 * unit (random);
            ++tempoChanges;
        }
        if (random() % 10 == 0)
        {
            head.playing = !head.playing;
            ++transportChanges;
        }
        // A panic every 64 blocks, first at block 37, is requested of both sides before the block
        // runs.
        if (blocks % 64 == 37)
        {
            processor.panicRequest = true;
            model.panic();
            ++panics;
        }

        model.process (expected.left, expected.right, start, n, (float) *head.bpm, head.playing);
        processInPlace (processor, actual, start, n);
        start += n;
    }
    // The play head is detached before it goes out of scope; it was declared after the processor
    // and so is destroyed first.
    processor.setPlayHead (nullptr);

    EXPECT_LT (worstDifference (actual, expected), 2e-5f);
    int echoes = 0; // output while the input is silent
    for (size_t i = 0; i < input.left.size(); ++i)
        echoes += input.left[i] == 0.0f && std::abs (expected.left[i]) > 1e-4f ? 1 : 0;
    EXPECT_GT (echoes, total / 100);
    // These counts confirm the random run did reach each kind of event.
    EXPECT_GT (blocks, 200);
    EXPECT_GT (panics, 3);
    EXPECT_GT (tempoChanges, 10);
    EXPECT_GT (transportChanges, 10);
}
