/* Interposes the C library's lock, wait and allocation calls for the whole process: the
   executable's definitions come first in symbol lookup, so calls from every library land here
   and are forwarded to the next definition (the C library's, or a sanitizer's). Written in C so
   that the definitions match the C declarations exactly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Defined in RealtimeProbe.cpp; each takes the name of the intercepted call and counts it only on
   an armed thread, so every wrapper here can call them unconditionally. */
void realtimeProbeNoteLock (const char* name);
void realtimeProbeNoteAllocation (const char* name);
void realtimeProbeNoteDeallocation (const char* name);

#if defined(__SANITIZE_ADDRESS__)
/* GCC announces AddressSanitizer with __SANITIZE_ADDRESS__, Clang only through __has_feature,
   hence the nested test below. */
#define PROBE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_UNDER_ASAN 1
#endif
#endif

/* Looks the next definition up once (typed after the header's declaration); later calls read the
   cached pointer. */
#define NEXT(name)                                                                                                     \
    typedef __typeof__ (&name) name##_fn;                                                                              \
    static name##_fn next_##name;                                                                                      \
    name##_fn fn_##name = __atomic_load_n (&next_##name, __ATOMIC_ACQUIRE);                                            \
    if (fn_##name == NULL)                                                                                             \
    {                                                                                                                  \
        fn_##name = (name##_fn) dlsym (RTLD_NEXT, #name);                                                              \
        __atomic_store_n (&next_##name, fn_##name, __ATOMIC_RELEASE);                                                  \
    }

/* Each LOCK_CALL_n defines a function with the C library's own name and parameter list, counts the
   call, then forwards every argument unchanged and returns the next definition's result, error
   codes included. The count comes before forwarding, so a try or timed call is counted even when
   it returns at once or fails. */
#define LOCK_CALL_1(name, T1)                                                                                          \
    int name (T1 a)                                                                                                    \
    {                                                                                                                  \
        NEXT (name)                                                                                                    \
        realtimeProbeNoteLock (#name);                                                                                 \
        return fn_##name (a);                                                                                          \
    }

#define LOCK_CALL_2(name, T1, T2)                                                                                      \
    int name (T1 a, T2 b)                                                                                              \
    {                                                                                                                  \
        NEXT (name)                                                                                                    \
        realtimeProbeNoteLock (#name);                                                                                 \
        return fn_##name (a, b);                                                                                       \
    }

#define LOCK_CALL_3(name, T1, T2, T3)                                                                                  \
    int name (T1 a, T2 b, T3 c)                                                                                        \
    {                                                                                                                  \
        NEXT (name)                                                                                                    \
        realtimeProbeNoteLock (#name);                                                                                 \
        return fn_##name (a, b, c);                                                                                    \
    }

/* Four-argument form, used by the clock-based condition wait and by clock_nanosleep. */
#define LOCK_CALL_4(name, T1, T2, T3, T4)                                                                              \
    int name (T1 a, T2 b, T3 c, T4 d)                                                                                  \
    {                                                                                                                  \
        NEXT (name)                                                                                                    \
        realtimeProbeNoteLock (#name);                                                                                 \
        return fn_##name (a, b, c, d);                                                                                 \
    }

/* The non-blocking forms (trylock, sem_trywait) are listed too: any attempt to take a lock counts,
   whether or not it would have waited. */
LOCK_CALL_1 (pthread_mutex_lock, pthread_mutex_t*)
LOCK_CALL_1 (pthread_mutex_trylock, pthread_mutex_t*)
LOCK_CALL_2 (pthread_mutex_timedlock, pthread_mutex_t*, const struct timespec*)
LOCK_CALL_3 (pthread_mutex_clocklock, pthread_mutex_t*, clockid_t, const struct timespec*)
LOCK_CALL_1 (pthread_rwlock_rdlock, pthread_rwlock_t*)
LOCK_CALL_1 (pthread_rwlock_wrlock, pthread_rwlock_t*)
LOCK_CALL_1 (pthread_rwlock_tryrdlock, pthread_rwlock_t*)
LOCK_CALL_1 (pthread_rwlock_trywrlock, pthread_rwlock_t*)
LOCK_CALL_2 (pthread_rwlock_timedrdlock, pthread_rwlock_t*, const struct timespec*)
LOCK_CALL_2 (pthread_rwlock_timedwrlock, pthread_rwlock_t*, const struct timespec*)
LOCK_CALL_1 (pthread_spin_lock, pthread_spinlock_t*)
LOCK_CALL_1 (pthread_spin_trylock, pthread_spinlock_t*)
LOCK_CALL_2 (pthread_cond_wait, pthread_cond_t*, pthread_mutex_t*)
LOCK_CALL_3 (pthread_cond_timedwait, pthread_cond_t*, pthread_mutex_t*, const struct timespec*)
LOCK_CALL_4 (pthread_cond_clockwait, pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)
LOCK_CALL_1 (sem_wait, sem_t*)
LOCK_CALL_1 (sem_trywait, sem_t*)
LOCK_CALL_2 (sem_timedwait, sem_t*, const struct timespec*)
LOCK_CALL_3 (sem_clockwait, sem_t*, clockid_t, const struct timespec*)
LOCK_CALL_2 (nanosleep, const struct timespec*, struct timespec*)
LOCK_CALL_4 (clock_nanosleep, clockid_t, int, const struct timespec*, struct timespec*)

int usleep (useconds_t usec)
{
    /* Counted under the lock count like the sleeps above, so sleeping and yielding show up in
       Counts::locks together with lock waits. */
    NEXT (usleep)
    realtimeProbeNoteLock ("usleep");
    return fn_usleep (usec);
}

int sched_yield (void)
{
    NEXT (sched_yield)
    realtimeProbeNoteLock ("sched_yield");
    return fn_sched_yield();
}

/* Futex waits and wakes reach the kernel through syscall(); everything else passes. */
long syscall (long number, ...)
{
    NEXT (syscall)
    va_list args;
    va_start (args, number);
    /* The variadic call carries no argument count, so six words are read, the most any Linux
       system call takes, and all six are passed on; the kernel uses only as many as the call
       number needs. */
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg (args, long);
    va_end (args);
    /* Only futex calls made through syscall() itself are counted; any other call number passes
       straight through uncounted. */
    if (number == SYS_futex)
        realtimeProbeNoteLock ("futex");
    return fn_syscall (number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

#if !defined(PROBE_UNDER_ASAN)
/* The sanitizer owns malloc when it is present; then only operator new is counted. */
void* __libc_malloc (size_t);
/* The C library's own entry points are called directly, so a replacement never has to look up the
   next malloc with dlsym while it is itself being called. */
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

/* Tells the C++ side, through countsMalloc(), that the C allocation functions are replaced in this
   build. */
int realtimeProbeCountsMalloc (void) { return 1; }

void* malloc (size_t size)
{
    /* Counted before allocating, so a request that fails still counts. */
    realtimeProbeNoteAllocation ("malloc");
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    realtimeProbeNoteAllocation ("calloc");
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    /* Every realloc counts as an allocation, whether it grows, shrinks or receives a null pointer. */
    realtimeProbeNoteAllocation ("realloc");
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    realtimeProbeNoteAllocation ("memalign");
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    realtimeProbeNoteAllocation ("aligned_alloc");
    /* Uses memalign's entry point but is counted under its own name, so firstOffender() reports
       which call was made. */
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    realtimeProbeNoteAllocation ("posix_memalign");
    /* The alignment must be a multiple of the pointer size and a power of two. With 8-byte
       pointers, 24 passes the first test (24 % 8 == 0) but fails the second (24 & 23 == 16),
       giving EINVAL; 64 passes both. */
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    /* posix_memalign reports failure through its return value, not errno, and leaves *result
       untouched. */
    if (p == NULL)
        return ENOMEM;
    *result = p;
    return 0;
}

void free (void* p)
{
    /* free(NULL) is forwarded but not counted, matching release() on the C++ side. */
    if (p != NULL)
        realtimeProbeNoteDeallocation ("free");
    __libc_free (p);
}
#else
/* Under AddressSanitizer malloc is not replaced, so this reports that only operator new and delete
   are counted. */
int realtimeProbeCountsMalloc (void) { return 0; }
#endif
