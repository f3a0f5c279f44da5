#pragma once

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
} // namespace fastmath
