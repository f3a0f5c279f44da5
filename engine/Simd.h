#pragma once

/** Which vector paths the engine compiles, decided in this one place.

    TAMBLA_SIMD_SSE2: two-lane SSE2 code (every x86-64 compiler). TAMBLA_SIMD_AVX2_DISPATCH: four-lane
    AVX2 code chosen at run time, for compilers that take a per-function target (GCC, Clang, clang-cl);
    MSVC builds keep to SSE2. Other processors compile the plain code.

    The build can switch them off to run the tests over the paths other platforms take:
    TAMBLA_ENGINE_NO_SIMD leaves only the plain code, TAMBLA_ENGINE_NO_AVX2 drops the AVX2 dispatch. */

#if !defined(TAMBLA_ENGINE_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define TAMBLA_SIMD_SSE2 1
#else
#define TAMBLA_SIMD_SSE2 0
#endif

#if TAMBLA_SIMD_SSE2 && !defined(TAMBLA_ENGINE_NO_AVX2) && (defined(__x86_64__) || defined(_M_X64)) &&                 \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAMBLA_SIMD_AVX2_DISPATCH 1
#if defined(_MSC_VER)
#include <intrin.h>
#if !defined(__AVX2__)
// clang-cl's immintrin.h leaves out the AVX intrinsics unless the whole build targets AVX.
#include <avxintrin.h>
// (after avxintrin.h, which declares its types)
#include <avx2intrin.h>
#endif
#else
#include <cpuid.h>
#endif
#else
#define TAMBLA_SIMD_AVX2_DISPATCH 0
#endif

namespace simd
{
#if TAMBLA_SIMD_AVX2_DISPATCH
/** Whether the processor runs AVX2 code and the operating system saves its registers, asked through
    cpuid and xgetbv: __builtin_cpu_supports needs a runtime library that clang-cl and clang targeting
    Windows do not link. */
inline bool detectAvx2() noexcept
{
    unsigned int leaf1Ecx = 0, leaf7Ebx = 0;
#if defined(_MSC_VER)
    int info[4];
    __cpuid (info, 0);
    if (info[0] < 7)
        return false;
    __cpuid (info, 1);
    leaf1Ecx = (unsigned int) info[2];
    __cpuidex (info, 7, 0);
    leaf7Ebx = (unsigned int) info[1];
#else
    unsigned int a, b, c, d;
    if (__get_cpuid_max (0, nullptr) < 7 || !__get_cpuid_count (1, 0, &a, &b, &c, &d))
        return false;
    leaf1Ecx = c;
    if (!__get_cpuid_count (7, 0, &a, &b, &c, &d))
        return false;
    leaf7Ebx = b;
#endif
    constexpr unsigned int osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
    if ((leaf1Ecx & (osxsave | avx)) != (osxsave | avx) || (leaf7Ebx & avx2) == 0)
        return false;

        // xgetbv only exists once the OS has switched it on (osxsave above); XCR0 bits 1 and 2: the OS
        // saves the SSE and AVX registers.
#if defined(_MSC_VER)
    const auto xcr0 = (unsigned long long) _xgetbv (0);
#else
    unsigned int low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const auto xcr0 = ((unsigned long long) high << 32) | low;
#endif
    return (xcr0 & 6u) == 6u;
}

/** Checked once at start-up, so the audio path only reads a flag. */
inline const bool cpuHasAvx2 = detectAvx2();
#endif

/** A left and a right float, worked on together: in the two low lanes of an SSE2 register, or as two
    floats with the same operations lane by lane. */
#if TAMBLA_SIMD_SSE2
struct FloatPair
{
    __m128 lanes;
};

inline FloatPair pairOf (float left, float right) noexcept { return {_mm_setr_ps (left, right, 0.0f, 0.0f)}; }
inline FloatPair both (float x) noexcept { return {_mm_set1_ps (x)}; }
inline float leftOf (FloatPair p) noexcept { return _mm_cvtss_f32 (p.lanes); }
inline float rightOf (FloatPair p) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (p.lanes, p.lanes, 1)); }
inline FloatPair operator+ (FloatPair a, FloatPair b) noexcept { return {_mm_add_ps (a.lanes, b.lanes)}; }
inline FloatPair operator- (FloatPair a, FloatPair b) noexcept { return {_mm_sub_ps (a.lanes, b.lanes)}; }
inline FloatPair operator* (FloatPair a, FloatPair b) noexcept { return {_mm_mul_ps (a.lanes, b.lanes)}; }
#else
struct FloatPair
{
    float left, right;
};

inline FloatPair pairOf (float left, float right) noexcept { return {left, right}; }
inline FloatPair both (float x) noexcept { return {x, x}; }
inline float leftOf (FloatPair p) noexcept { return p.left; }
inline float rightOf (FloatPair p) noexcept { return p.right; }
inline FloatPair operator+ (FloatPair a, FloatPair b) noexcept { return {a.left + b.left, a.right + b.right}; }
inline FloatPair operator- (FloatPair a, FloatPair b) noexcept { return {a.left - b.left, a.right - b.right}; }
inline FloatPair operator* (FloatPair a, FloatPair b) noexcept { return {a.left * b.left, a.right * b.right}; }
#endif
} // namespace simd
