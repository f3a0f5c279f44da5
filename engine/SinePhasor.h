#pragma once

#include <cmath>

/** sin (2 pi phase) for a phase that advances by a fixed increment per sample, computed by rotating a
    double-precision phasor. Started afresh from the true phase at regular intervals, so its drift stays
    far below a float step. */
struct SinePhasor
{
    static constexpr double twoPi = 6.283185307179586;
    /** Samples after which a running phasor is started afresh from the phase. */
    static constexpr int resyncInterval = 1024;

    double s = 0.0, c = 1.0, stepSin = 0.0, stepCos = 1.0;

    void start (double phase, double increment) noexcept
    {
        s = std::sin (twoPi * phase);
        c = std::cos (twoPi * phase);
        stepSin = std::sin (twoPi * increment);
        stepCos = std::cos (twoPi * increment);
    }

    /** sin (2 pi phase) for the current sample. */
    double value() const noexcept { return s; }

    void advance() noexcept
    {
        const double nextS = s * stepCos + c * stepSin;
        c = c * stepCos - s * stepSin;
        s = nextS;
    }
};
