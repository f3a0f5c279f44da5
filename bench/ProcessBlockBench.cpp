// Cost of processBlock per stereo frame, with counters for nanoseconds per frame and the
// real-time factor (seconds of audio processed per second of CPU time).
#include "engine/TamblaAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace
{
enum class Scenario
{
    defaults, // every parameter at its default, steady noise in
    heavy,    // every costly path on, ducking triggered, the delay time moving every block
    tail      // a long decaying tail over silence: must not slow down as the echoes fade
};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

void setPlain (TamblaAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Two seconds of input, looped: steady noise, or for `heavy` 120 ms bursts with 120 ms gaps so
    that the ducking envelope rises and falls. */
juce::AudioBuffer<float> makeInput (double rate, Scenario scenario)
{
    juce::AudioBuffer<float> input (2, (int) (2.0 * rate));
    juce::Random random (17);
    const int burst = (int) (0.12 * rate);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const bool on = scenario != Scenario::heavy || (i / burst) % 2 == 0;
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, on ? 0.5f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f);
    }
    return input;
}

struct Rig
{
    Rig (double rateIn, int blockSizeIn, Scenario scenarioIn) :
        rate (rateIn), blockSize (blockSizeIn), scenario (scenarioIn), input (makeInput (rate, scenario)),
        block (2, blockSize)
    {
        if (scenario == Scenario::heavy)
        {
            setPlain (processor, "satType", 2.0f); // Fuzz
            setPlain (processor, "drive", 1.0f);
            setPlain (processor, "agc", 1.0f);
            setPlain (processor, "pingpong", 1.0f);
            setPlain (processor, "wob", 1.0f);
            setPlain (processor, "duck", 1.0f);
            setPlain (processor, "sync", 0.0f);
            setPlain (processor, "fb", 0.9f);
        }
        else if (scenario == Scenario::tail)
        {
            setPlain (processor, "fb", 0.7f);
            setPlain (processor, "sync", 0.0f);
            setPlain (processor, "time", 30.0f); // many repeats: the tail reaches tiny values soon
        }
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        // Past the start-up ramps; for the tail, one second of noise then eight of silence.
        run ((int) (rate * (scenario == Scenario::tail ? 1.0 : 0.5)), true);
        if (scenario == Scenario::tail)
            run ((int) (rate * 8.0), false);
    }

    void run (int frames, bool withInput)
    {
        for (int done = 0; done < frames; done += blockSize)
            processNextBlock (withInput);
    }

    void processNextBlock (bool withInput)
    {
        if (withInput)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, position, blockSize);
            position += blockSize;
            if (position + blockSize > input.getNumSamples())
                position = 0;
        }
        else
        {
            block.clear();
        }
        if (scenario == Scenario::heavy)
        {
            // A host automating the delay time: a slow sweep between 80 and 600 ms.
            sweep += (double) blockSize / rate;
            setPlain (processor, "time", (float) (340.0 + 260.0 * std::sin (sweep * 0.7)));
        }
        processor.processBlock (block, midi);
    }

    double rate;
    int blockSize;
    Scenario scenario;
    TamblaAudioProcessor processor;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int position = 0;
    double sweep = 0.0;
};

void processBlockCost (benchmark::State& state, Scenario scenario)
{
    const double rate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    auto rig = std::make_unique<Rig> (rate, blockSize, scenario);
    const bool withInput = scenario != Scenario::tail;

    // Thread CPU time, so that other load on the machine does not count against the processor.
    const auto start = threadCpuSeconds();
    for (auto _ : state)
    {
        rig->processNextBlock (withInput);
        benchmark::DoNotOptimize (rig->block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    const double seconds = threadCpuSeconds() - start;

    const double frames = (double) state.iterations() * blockSize;
    const double nsPerFrame = seconds * 1e9 / frames;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["ns_per_frame"] = nsPerFrame;
    state.counters["rt_factor"] = 1e9 / rate / nsPerFrame;
}

void grid (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({"rate", "block"});
    b->ArgsProduct ({{44100, 48000, 96000}, {32, 512, 4096}});
    b->Unit (benchmark::kMicrosecond);
}
} // namespace

BENCHMARK_CAPTURE (processBlockCost, defaults, Scenario::defaults)->Apply (grid);
BENCHMARK_CAPTURE (processBlockCost, heavy, Scenario::heavy)->Apply (grid);
BENCHMARK_CAPTURE (processBlockCost, tail, Scenario::tail)->Apply (grid);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce; // the parameter state's timer wants a message manager
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
