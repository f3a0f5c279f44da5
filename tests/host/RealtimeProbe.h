#pragma once

#include <cstdint>

/** Counts heap allocations and lock or wait calls made by one thread while it is armed.

    The test executable replaces every global operator new and delete, and interposes malloc and
    its relatives (not under AddressSanitizer, which owns them), the pthread mutex, read-write
    lock, spin lock and condition variable calls, the semaphore waits, futex system calls and the
    sleeping and yielding calls. Calls from other threads, or while disarmed, pass straight through
    uncounted. */
namespace realtimeProbe
{
struct Counts
{
    std::uint64_t allocations = 0; // operator new, malloc and relatives
    std::uint64_t deallocations = 0;
    std::uint64_t locks = 0; // mutex, rwlock, spin lock, condition wait, semaphore, futex, sleep, yield
};

/** Starts counting on the calling thread. */
void arm() noexcept;
/** Stops counting on the calling thread. */
void disarm() noexcept;

Counts counts() noexcept;
void reset() noexcept;

/** The first function that was counted since the last reset, or an empty text. */
const char* firstOffender() noexcept;
/** Prints the call stack of the first counted call to standard error. */
void printFirstOffenderStack() noexcept;

/** Whether malloc and its relatives are counted as well as operator new. */
bool countsMalloc() noexcept;

/** RAII arming around one processBlock call. */
struct Armed
{
    Armed() noexcept { arm(); }
    ~Armed() { disarm(); }
};
} // namespace realtimeProbe
