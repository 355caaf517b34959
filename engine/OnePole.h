#pragma once

#include <cmath>

namespace thrack
{
// One-pole coefficient of a time constant in seconds, in single precision.
inline float onePole (float seconds, double fs) noexcept
{
    return std::exp (-1.0f / (seconds * (float) fs));
}

inline int nextPowerOfTwo (int atLeast) noexcept
{
    int n = 1;
    while (n < atLeast)
        n <<= 1;
    return n;
}
} // namespace thrack
