/*
 * Replaces every global operator new and delete and supplies the counting functions that the
 * interposed C calls report to, with counting switched on per thread by an armed flag. Every
 * counted event, whether from operator new, the C wrappers or a lock call, goes through record().
 * record() bumps one of three process-wide atomic counters and, for the first event since reset(),
 * saves a call stack. arm() and disarm() change only the calling thread's flag, so other threads
 * keep running uncounted. Tests call reset() before arming and read counts() after disarming.
 */
#include "tests/host/RealtimeProbe.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <execinfo.h>
#include <new>
#include <unistd.h>

namespace
{
// Per thread, so arming the audio thread leaves allocations and locks on every other thread
// uncounted.
thread_local bool armed = false;
thread_local bool recording = false; // set while the probe itself runs, so it does not count itself

// Shared by all threads and cleared only by reset(); several armed threads would add into the same
// totals.
std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> deallocationCount{0};
std::atomic<std::uint64_t> lockCount{0};
// Name of the first counted call since reset(); null means nothing has been counted yet.
std::atomic<const char*> offender{nullptr};

constexpr int maxFrames = 48;
// Written only by the thread whose compare-exchange wins in record(), so at most once per reset.
void* offenderFrames[maxFrames];
std::atomic<int> offenderFrameCount{0};

void record (std::atomic<std::uint64_t>& counter, const char* name) noexcept
{
    if (!armed || recording)
        return;
    // Every event bumps its counter, but only the first one installs its name and stack.
    counter.fetch_add (1);
    const char* none = nullptr;
    // Succeeds only while offender is still null; on failure it writes the current name into none,
    // which is then discarded.
    if (offender.compare_exchange_strong (none, name))
    {
        // Any allocation or lock reached from inside backtrace returns early from record() while
        // this is set, instead of counting and recursing.
        recording = true;
        offenderFrameCount = backtrace (offenderFrames, maxFrames);
        recording = false;
    }
}

// backtrace() loads its unwinder on first use; do that now, not inside a counted call.
[[maybe_unused]] const int unwinderLoaded = []
{
    void* frames[2];
    return backtrace (frames, 2);
}();

void* allocate (std::size_t size, const char* name)
{
    record (allocationCount, name);
    for (;;)
    {
        // A zero-byte request asks malloc for one byte, so operator new(0) still returns a
        // distinct non-null pointer. Where malloc is replaced, this malloc is counted again, so
        // one new shows as two allocations.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;
        // The new-handler loop: with no handler the failure becomes bad_alloc; otherwise the
        // handler runs and the allocation is retried.
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateAligned (std::size_t size, std::align_val_t alignment, const char* name)
{
    record (allocationCount, name);
    // posix_memalign rejects alignments below the pointer size, so smaller ones are raised: a
    // request for 4 becomes 8 where pointers are 8 bytes.
    const auto align = std::max<std::size_t> ((std::size_t) alignment, sizeof (void*));
    for (;;)
    {
        void* p = nullptr;
        if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
            return p;
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void release (void* p, const char* name) noexcept
{
    // Deleting a null pointer is neither counted nor forwarded.
    if (p == nullptr)
        return;
    record (deallocationCount, name);
    // Where free is replaced, this call counts a second deallocation, as allocate does for malloc.
    std::free (p);
}
} // namespace

// Entry points for the C wrappers; extern "C" so the names match their C declarations.
extern "C" void realtimeProbeNoteLock (const char* name) { record (lockCount, name); }

extern "C" void realtimeProbeNoteAllocation (const char* name) { record (allocationCount, name); }

extern "C" void realtimeProbeNoteDeallocation (const char* name) { record (deallocationCount, name); }

extern "C" int realtimeProbeCountsMalloc (void);

namespace realtimeProbe
{
void arm() noexcept { armed = true; }
void disarm() noexcept { armed = false; }

// Each counter is loaded separately, so the three values are not one snapshot if an armed thread
// is still counting.
Counts counts() noexcept { return {allocationCount.load(), deallocationCount.load(), lockCount.load()}; }

void reset() noexcept
{
    allocationCount = 0;
    deallocationCount = 0;
    lockCount = 0;
    offenderFrameCount = 0;
    // After this, the next counted event becomes the first offender and overwrites the saved
    // stack.
    offender = nullptr;
}

const char* firstOffender() noexcept
{
    const char* name = offender.load();
    return name != nullptr ? name : "";
}

void printFirstOffenderStack() noexcept
{
    // Prints nothing if no event has been counted since reset().
    if (offenderFrameCount > 0)
        backtrace_symbols_fd (offenderFrames, offenderFrameCount, STDERR_FILENO);
}

bool countsMalloc() noexcept { return realtimeProbeCountsMalloc() != 0; }
} // namespace realtimeProbe

// Every replaceable global allocation function. The malloc inside is counted too where malloc is
// interposed; either count alone fails a test.
void* operator new (std::size_t size) { return allocate (size, "operator new"); }
void* operator new[] (std::size_t size) { return allocate (size, "operator new[]"); }
// The nothrow forms call the throwing path and turn any exception, from allocate or from a
// new-handler, into nullptr.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size, "operator new (nothrow)");
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size, "operator new[] (nothrow)");
    }
    catch (...)
    {
        return nullptr;
    }
}
// The compiler picks the aligned forms for types whose alignment exceeds the default new
// alignment.
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a, "operator new (aligned)");
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a, "operator new[] (aligned)");
}
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a, "operator new (aligned, nothrow)");
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a, "operator new[] (aligned, nothrow)");
    }
    catch (...)
    {
        return nullptr;
    }
}

// Every delete form ends in release(), which ignores null and frees with std::free; sized and
// aligned arguments are dropped because both allocation paths return memory that free accepts.
void operator delete (void* p) noexcept { release (p, "operator delete"); }
void operator delete[] (void* p) noexcept { release (p, "operator delete[]"); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p, "operator delete (nothrow)"); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p, "operator delete[] (nothrow)"); }
void operator delete (void* p, std::size_t) noexcept { release (p, "operator delete (sized)"); }
void operator delete[] (void* p, std::size_t) noexcept { release (p, "operator delete[] (sized)"); }
void operator delete (void* p, std::align_val_t) noexcept { release (p, "operator delete (aligned)"); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p, "operator delete[] (aligned)"); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p, "operator delete (sized, aligned)");
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p, "operator delete[] (sized, aligned)");
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p, "operator delete (aligned, nothrow)");
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p, "operator delete[] (aligned, nothrow)");
}
