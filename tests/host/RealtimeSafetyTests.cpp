// processBlock must neither allocate nor lock nor wait. The probe counts what the audio thread
// does inside each call while the stress plans run; the controls prove that the probe sees what
// it should and nothing from other threads.
#include "tests/host/RealtimeProbe.h"
#include "tests/host/StressDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <linux/futex.h>
#include <mutex>
#include <semaphore.h>
#include <shared_mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
// Stress hook that arms the probe only around processBlock, so whatever the driver does outside
// process() is not counted.
class ProbedProcessing final : public StressHooks
{
public:
    void process (TamblaAudioProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // The guard disarms in its destructor even if processBlock throws.
        realtimeProbe::Armed armed;
        p.processBlock (buffer, midi);
    }
};

// The counts cover the whole stress run since the fixture's reset(), so one offending call
// anywhere fails; the stack is printed once, after all three expectations.
void expectClean (const char* what)
{
    const auto c = realtimeProbe::counts();
    EXPECT_EQ (c.allocations, 0u) << what << ": first offending call " << realtimeProbe::firstOffender();
    EXPECT_EQ (c.deallocations, 0u) << what << ": first offending call " << realtimeProbe::firstOffender();
    EXPECT_EQ (c.locks, 0u) << what << ": first offending call " << realtimeProbe::firstOffender();
    if (c.allocations + c.deallocations + c.locks > 0)
        realtimeProbe::printFirstOffenderStack();
}

/** Hides a pointer from the optimiser, which may otherwise drop an allocation and its release. */
template <typename T>
T* escape (T* p)
{
    // An empty asm takes the pointer as input and clobbers memory, so the compiler must treat the
    // pointer as used and cannot remove the new and delete pair.
    asm volatile("" : : "g"(p) : "memory");
    return p;
}

template <typename Body>
realtimeProbe::Counts countWhileArmed (Body&& body)
{
    // Reset first so the counts cover only the body; the inner scope disarms before the counts are
    // read and before any assertion allocates.
    realtimeProbe::reset();
    {
        realtimeProbe::Armed armed;
        body();
    }
    return realtimeProbe::counts();
}

class RealtimeSafety : public testing::Test
{
protected:
    void SetUp() override { realtimeProbe::reset(); }
};
} // namespace

// --- The probe itself ------------------------------------------------------------------------

TEST_F (RealtimeSafety, ProbeCountsEveryFormOfOperatorNew)
{
    // alignas(64) is above the usual default new alignment, so new Wide and new Wide[2] use the
    // aligned operator new forms.
    struct alignas (64) Wide
    {
        float lanes[16];
    };
    const auto c = countWhileArmed (
        []
        {
            delete escape (new int (1));
            delete[] escape (new int[8]);
            delete escape (new (std::nothrow) int (2));
            delete[] escape (new (std::nothrow) int[3]);
            delete escape (new Wide());
            delete[] escape (new Wide[2]);
            ::operator delete (escape (::operator new (16, std::align_val_t (128), std::nothrow)),
                               std::align_val_t (128));
            // An allocation made inside a library component must be counted like a direct one.
            juce::String grown ("a");
            grown << "string long enough to need the heap";
        });
    // Seven explicit new expressions plus the string give at least eight. Where malloc is
    // replaced, each also counts its malloc and free, so only a lower bound is tested.
    EXPECT_GE (c.allocations, 8u);
    EXPECT_GE (c.deallocations, 8u);
    EXPECT_EQ (c.locks, 0u);
}

TEST_F (RealtimeSafety, ProbeCountsMallocWhereItCanInterposeIt)
{
    if (!realtimeProbe::countsMalloc())
        GTEST_SKIP() << "the sanitizer owns malloc in this build; operator new is still counted";
    // std::malloc and std::free reach the replaced C functions with no operator new in between, so
    // exactly one of each is counted and malloc is the first offender.
    const auto c = countWhileArmed ([] { std::free (escape (std::malloc (24))); });
    EXPECT_EQ (c.allocations, 1u);
    EXPECT_EQ (c.deallocations, 1u);
    EXPECT_STREQ (realtimeProbe::firstOffender(), "malloc");
}

TEST_F (RealtimeSafety, ProbeCountsLocksAndWaits)
{
    std::mutex mutex;
    std::shared_mutex shared;
    juce::CriticalSection section;
    sem_t semaphore;
    // Initial value 1, so the first sem_trywait succeeds at once; it must still count.
    sem_init (&semaphore, 0, 1);
    // A wake on a word that no thread waits on returns immediately, so the futex case never
    // blocks.
    int futexWord = 0;

    const struct
    {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"std::mutex", [&] { std::lock_guard<std::mutex> lock (mutex); }},
        {"juce::CriticalSection", [&] { const juce::ScopedLock lock (section); }},
        {"shared lock", [&] { std::shared_lock<std::shared_mutex> lock (shared); }},
        {"exclusive lock", [&] { std::unique_lock<std::shared_mutex> lock (shared); }},
        {"try lock",
         [&]
         {
             if (mutex.try_lock())
                 mutex.unlock();
         }},
        {"semaphore", [&] { sem_trywait (&semaphore); }},
        {"futex", [&] { syscall (SYS_futex, &futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }},
        {"yield", [] { std::this_thread::yield(); }},
        {"sleep", [] { juce::Thread::sleep (0); }},
    };
    // Each case runs in its own countWhileArmed, which resets, so a case passes only on its own
    // lock count.
    for (const auto& c : cases)
        EXPECT_GE (countWhileArmed (c.body).locks, 1u) << c.name;
    sem_destroy (&semaphore);
}

TEST_F (RealtimeSafety, ProbeIgnoresOtherThreadsAndDisarmedCalls)
{
    std::atomic<int> stage{0};
    std::thread other (
        [&]
        {
            // The other thread starts before arming and waits for stage 1, so its ten locks and
            // allocations happen while this thread is armed.
            while (stage.load() != 1)
            {
            }
            std::mutex m;
            for (int i = 0; i < 10; ++i)
            {
                std::lock_guard<std::mutex> lock (m);
                delete escape (new int (i));
            }
            stage = 2;
        });
    const auto c = countWhileArmed (
        [&]
        {
            stage = 1;
            // The armed thread only spins on an atomic load, which counts nothing, until the other
            // thread reports stage 2.
            while (stage.load() != 2)
            {
            }
        });
    other.join();
    EXPECT_EQ (c.allocations + c.deallocations + c.locks, 0u);

    realtimeProbe::reset();
    // After the guard is gone this thread is disarmed, so this allocation must not count.
    delete escape (new int (3));
    EXPECT_EQ (realtimeProbe::counts().allocations, 0u);
}

// --- processBlock -----------------------------------------------------------------------------

TEST_F (RealtimeSafety, ProcessBlockAtEveryBlockSizeWithAutomationAndPanics)
{
    ScriptedPlayHead playHead;
    TamblaAudioProcessor processor;
    ProbedProcessing hooks;
    StressPlan plan;
    plan.playHead = &playHead;
    plan.blockSizes = allBlockSizes();
    plan.totalSamples = 2 * 48000;
    runStress (processor, plan, hooks);
    expectClean ("block sizes");
}

TEST_F (RealtimeSafety, ProcessBlockAtEverySampleRateAndAfterPreparingAgain)
{
    TamblaAudioProcessor processor;
    ProbedProcessing hooks;
    for (double rate : allSampleRates())
    {
        StressPlan plan;
        plan.sampleRate = rate;
        plan.blockSizes = {1024, 33};
        // 0.2 seconds of audio per rate: 48000 Hz gives 9600 samples.
        plan.totalSamples = (int) (rate * 0.2);
        runStress (processor, plan, hooks);
    }
    StressPlan again;
    again.blockSizes = {64, 480, 1, 4096};
    // The processor is prepared again every four blocks; only processBlock is armed, so preparing
    // may allocate without failing the test.
    again.reprepareEveryBlocks = 4;
    again.reprepareRates = allSampleRates();
    again.totalSamples = 48000;
    runStress (processor, again, hooks);
    expectClean ("sample rates");
}

TEST_F (RealtimeSafety, ProcessBlockWithNonsenseTemposMonoInputAndNoPlayHead)
{
    const double tempos[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             0.0,
                             -90.0,
                             300.0};
    TamblaAudioProcessor processor;
    ProbedProcessing hooks;
    for (double bpm : tempos)
    {
        ScriptedPlayHead playHead;
        playHead.bpm = bpm;
        StressPlan plan;
        plan.playHead = &playHead;
        // Mono input for tempos above 100, which here means +infinity and 300; NaN compares false,
        // so it gets stereo.
        plan.monoInput = bpm > 100.0;
        plan.blockSizes = {256, 7};
        plan.totalSamples = 24000;
        runStress (processor, plan, hooks);
    }
    // A plan whose playHead is left at its default.
    StressPlan noPlayHead;
    noPlayHead.totalSamples = 24000;
    runStress (processor, noPlayHead, hooks);
    // Checked once for all six tempos and the run without a play head, since the counts accumulate
    // across them.
    expectClean ("tempos");
}
