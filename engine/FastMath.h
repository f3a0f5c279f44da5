#pragma once

#include "engine/Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

/** Quick transcendental helpers for the per-sample path.

    The C library's tanhf costs more than the rest of a stereo frame together; this one works in double
    precision and rounds once to float, so its result is the correctly rounded tanh in practice (the
    library's own tanhf is up to two float steps away from it). */
namespace fastmath
{
/** e^y - 1 for y <= 0 (down to about -700), split as scale * (result + 1) - 1 with scale a power of two.
    Returns expm1 of the reduced argument; its relative error is below 1e-13. */
inline double expm1Reduced (double y, double& scale) noexcept
{
    constexpr double invLn2 = 1.4426950408889634;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // low bits zero: kf * ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer

    const double t = y * invLn2 + shifter;
    const double kf = t - shifter;
    std::int64_t bits;
    std::memcpy (&bits, &t, sizeof (bits));
    const auto k = (std::int32_t) bits;
    const double r = (y - kf * ln2Hi) - kf * ln2Lo; // |r| <= ln2 / 2

    // Taylor series to r^10 in Estrin form: relative error below 2e-11 at |r| = ln2 / 2.
    const double r2 = r * r, r4 = r2 * r2;
    const double a01 = 1.0 + r * (1.0 / 2.0);
    const double a23 = 1.0 / 6.0 + r * (1.0 / 24.0);
    const double a45 = 1.0 / 120.0 + r * (1.0 / 720.0);
    const double a67 = 1.0 / 5040.0 + r * (1.0 / 40320.0);
    const double a89 = 1.0 / 362880.0 + r * (1.0 / 3628800.0);
    const double p = r * ((a01 + r2 * a23) + r4 * ((a45 + r2 * a67) + r4 * a89));

    const auto scaleBits = (std::int64_t) (k + 1023) << 52;
    std::memcpy (&scale, &scaleBits, sizeof (scale));
    return p;
}

/** tanh of a float, rounded once from double precision. */
inline float tanh (float x) noexcept
{
    double a = std::fabs ((double) x);
    a = a < 300.0 ? a : 300.0; // also maps NaN to a finite value below; the sign copy keeps the NaN out
    double scale;
    const double p = expm1Reduced (-2.0 * a, scale);
    const double e = scale * p + (scale - 1.0); // e^(-2a) - 1, without cancellation near 0
    const double t = -e / (e + 2.0);
    return std::isnan (x) ? x : (float) std::copysign (t, (double) x);
}

#if TAMBLA_SIMD_SSE2
/** Two lanes of tanh in double precision: the same operations in the same order as the scalar form. */
inline __m128d tanhPair (__m128d x) noexcept
{
    const __m128d signMask = _mm_set1_pd (-0.0);
    const __m128d shifter = _mm_set1_pd (6755399441055744.0);
    __m128d a = _mm_andnot_pd (signMask, x);
    a = _mm_min_pd (_mm_set1_pd (300.0), a); // this operand order lets NaN through, as the scalar form returns it
    const __m128d y = _mm_mul_pd (_mm_set1_pd (-2.0), a);

    const __m128d t = _mm_add_pd (_mm_mul_pd (y, _mm_set1_pd (1.4426950408889634)), shifter);
    const __m128d kf = _mm_sub_pd (t, shifter);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (y, _mm_mul_pd (kf, _mm_set1_pd (6.93147180369123816490e-01))),
                                  _mm_mul_pd (kf, _mm_set1_pd (1.90821492927058770002e-10)));

    const __m128d r2 = _mm_mul_pd (r, r), r4 = _mm_mul_pd (r2, r2);
    auto term = [&r] (double c0, double c1) { return _mm_add_pd (_mm_set1_pd (c0), _mm_mul_pd (r, _mm_set1_pd (c1))); };
    const __m128d a01 = term (1.0, 1.0 / 2.0), a23 = term (1.0 / 6.0, 1.0 / 24.0),
                  a45 = term (1.0 / 120.0, 1.0 / 720.0), a67 = term (1.0 / 5040.0, 1.0 / 40320.0),
                  a89 = term (1.0 / 362880.0, 1.0 / 3628800.0);
    const __m128d low = _mm_add_pd (a01, _mm_mul_pd (r2, a23));
    const __m128d high = _mm_add_pd (_mm_add_pd (a45, _mm_mul_pd (r2, a67)), _mm_mul_pd (r4, a89));
    const __m128d p = _mm_mul_pd (r, _mm_add_pd (low, _mm_mul_pd (r4, high)));

    // t holds 1.5 * 2^52 + k, so its bits minus the shifter's bits are k.
    const __m128i k = _mm_sub_epi64 (_mm_castpd_si128 (t), _mm_castpd_si128 (shifter));
    const __m128d scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_add_epi64 (k, _mm_set1_epi64x (1023)), 52));

    const __m128d e = _mm_add_pd (_mm_mul_pd (scale, p), _mm_sub_pd (scale, _mm_set1_pd (1.0)));
    const __m128d magnitude = _mm_div_pd (_mm_sub_pd (_mm_setzero_pd(), e), _mm_add_pd (e, _mm_set1_pd (2.0)));
    return _mm_or_pd (magnitude, _mm_and_pd (x, signMask));
}
#endif

#if TAMBLA_SIMD_AVX2_DISPATCH
/** Four lanes of tanhPair's operations, for processors with AVX2 (no fused multiply-adds, so the
    roundings stay those of the two-lane form). */
__attribute__ ((target ("avx2"))) inline void tanhBlockAvx2 (const float* x, float* y, int n) noexcept
{
    const __m256d signMask = _mm256_set1_pd (-0.0);
    const __m256d shifter = _mm256_set1_pd (6755399441055744.0);
    int i = 0;
    for (; i + 3 < n; i += 4)
    {
        const __m256d in = _mm256_cvtps_pd (_mm_loadu_ps (x + i));
        __m256d a = _mm256_andnot_pd (signMask, in);
        a = _mm256_min_pd (_mm256_set1_pd (300.0), a); // NaN stays NaN, as in the scalar form
        const __m256d v = _mm256_mul_pd (_mm256_set1_pd (-2.0), a);

        const __m256d t = _mm256_add_pd (_mm256_mul_pd (v, _mm256_set1_pd (1.4426950408889634)), shifter);
        const __m256d kf = _mm256_sub_pd (t, shifter);
        const __m256d r =
            _mm256_sub_pd (_mm256_sub_pd (v, _mm256_mul_pd (kf, _mm256_set1_pd (6.93147180369123816490e-01))),
                           _mm256_mul_pd (kf, _mm256_set1_pd (1.90821492927058770002e-10)));

        const __m256d r2 = _mm256_mul_pd (r, r), r4 = _mm256_mul_pd (r2, r2);
        // Spelled out: a lambda here would not carry the function's target.
#define TAMBLA_TANH_TERM(c0, c1) _mm256_add_pd (_mm256_set1_pd (c0), _mm256_mul_pd (r, _mm256_set1_pd (c1)))
        const __m256d a01 = TAMBLA_TANH_TERM (1.0, 1.0 / 2.0), a23 = TAMBLA_TANH_TERM (1.0 / 6.0, 1.0 / 24.0),
                      a45 = TAMBLA_TANH_TERM (1.0 / 120.0, 1.0 / 720.0),
                      a67 = TAMBLA_TANH_TERM (1.0 / 5040.0, 1.0 / 40320.0),
                      a89 = TAMBLA_TANH_TERM (1.0 / 362880.0, 1.0 / 3628800.0);
#undef TAMBLA_TANH_TERM
        const __m256d low = _mm256_add_pd (a01, _mm256_mul_pd (r2, a23));
        const __m256d high = _mm256_add_pd (_mm256_add_pd (a45, _mm256_mul_pd (r2, a67)), _mm256_mul_pd (r4, a89));
        const __m256d p = _mm256_mul_pd (r, _mm256_add_pd (low, _mm256_mul_pd (r4, high)));

        const __m256i k = _mm256_sub_epi64 (_mm256_castpd_si256 (t), _mm256_castpd_si256 (shifter));
        const __m256d scale =
            _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi64 (k, _mm256_set1_epi64x (1023)), 52));

        const __m256d e = _mm256_add_pd (_mm256_mul_pd (scale, p), _mm256_sub_pd (scale, _mm256_set1_pd (1.0)));
        const __m256d magnitude =
            _mm256_div_pd (_mm256_sub_pd (_mm256_setzero_pd(), e), _mm256_add_pd (e, _mm256_set1_pd (2.0)));
        _mm_storeu_ps (y + i, _mm256_cvtpd_ps (_mm256_or_pd (magnitude, _mm256_and_pd (in, signMask))));
    }
    for (; i < n; ++i)
        y[i] = tanh (x[i]);
}
#endif

/** tanh of n floats: bit for bit the scalar fastmath::tanh for every input but NaN, which gives NaN in both. */
inline void tanhBlock (const float* x, float* y, int n) noexcept
{
#if TAMBLA_SIMD_AVX2_DISPATCH
    if (simd::cpuHasAvx2)
    {
        tanhBlockAvx2 (x, y, n);
        return;
    }
#endif
    int i = 0;
#if TAMBLA_SIMD_SSE2
    for (; i + 1 < n; i += 2)
    {
        double in, out; // two floats at a time, through memcpy since x and y are only float-aligned
        std::memcpy (&in, x + i, sizeof (in));
        const __m128 pair = _mm_castpd_ps (_mm_set_sd (in));
        const __m128 result = _mm_cvtpd_ps (tanhPair (_mm_cvtps_pd (pair)));
        out = _mm_cvtsd_f64 (_mm_castps_pd (result));
        std::memcpy (y + i, &out, sizeof (out));
    }
#endif
    for (; i < n; ++i)
        y[i] = tanh (x[i]);
}
} // namespace fastmath
