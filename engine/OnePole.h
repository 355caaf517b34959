#pragma once

#include <cmath>

// The engine's one-pole smoothing and its other small helpers, written once for every stage.

namespace thrack
{
constexpr double twoPi = 6.283185307179586476925286766559;

// One-pole coefficient of a time constant in seconds, in single precision.
inline float onePole (float seconds, double fs) noexcept
{
    return std::exp (-1.0f / (seconds * (float) fs));
}

// A one-pole follower with a rise and a fall coefficient: y moves towards x by the coefficient of
// the direction x lies in (the fall one for a NaN). For one value or lanes of them (Lanes.h).
template <typename L, typename C>
inline L followed (L y, L x, C rise, C fall) noexcept
{
    return x + (y - x) * (x > y ? rise : fall);
}

inline int nextPowerOfTwo (int atLeast) noexcept
{
    int n = 1;
    while (n < atLeast)
        n <<= 1;
    return n;
}
} // namespace thrack
