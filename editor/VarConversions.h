#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

/** A double narrowed to float; values past the float range become infinities rather than overflowing. */
inline float toFloatSaturated (double value)
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return (float) value;
}

/** A page value as an int, converted the way juce::var does (a fraction truncated toward zero), except
    that a double outside the int range saturates and NaN gives 0 instead of an undefined conversion. */
inline int toIntSaturated (const juce::var& value)
{
    if (!value.isDouble())
        return (int) value;

    const auto d = (double) value;
    if (std::isnan (d))
        return 0;
    if (d >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (d <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) d;
}
