#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The logarithms and powers of ten of the engine's gain computer, with short polynomials instead
// of the C library's general routines: one value at a time in double precision (the form for
// compilers without vector extensions), or a stretch of values four at a time in single
// precision. Values the polynomials are not made for (zero, negative values, denormals,
// infinities, NaN, huge powers) go to the library.

namespace thrack
{
namespace fastmath
{
// Natural logarithm of a positive, normal float; about 1e-9 relative.
inline double lnOfNormal (float q) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &q, sizeof bits);
    int exponent = (int) (bits >> 23) - 127;
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float mantissa;
    std::memcpy (&mantissa, &bits, sizeof mantissa);

    // m in [sqrt(1/2), sqrt(2)), so that s below stays small.
    double m = (double) mantissa;
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        ++exponent;
    }

    // ln m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| < 0.1716.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    const double series = 2.0 + s2 * (0.66666666666666667 + s2 * (0.4 + s2 * (0.28571428571428571 + s2 * (0.22222222222222222 + s2 * 0.18181818181818182))));
    return (double) exponent * 0.69314718055994531 + s * series;
}

// log10 (q) for a float, evaluated in double: within one unit in the last place of the exact value.
inline float log10Of (float q) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &q, sizeof bits);
    const std::uint32_t field = bits >> 23; // includes the sign: negative values land above 255
    if (field == 0u || field >= 255u)
        return std::log10 (q);
    return (float) (lnOfNormal (q) * 0.43429448190325183);
}

// 10^g for a float, evaluated in double: within one unit in the last place of the exact value.
inline float pow10Of (float g) noexcept
{
    const double y = (double) g * 3.3219280948873623; // log2 (10)
    if (! (y > -120.0 && y < 120.0))
        return std::pow (10.0f, g);

    // 2^y = 2^n * e^(f ln 2) with n the nearest integer and |f| <= 1/2.
    const int n = (int) (y < 0.0 ? y - 0.5 : y + 0.5);
    const double z = (y - (double) n) * 0.69314718055994531;
    const double e = 1.0 + z * (1.0 + z * (0.5 + z * (0.16666666666666667 + z * (0.041666666666666667
                     + z * (0.0083333333333333333 + z * (0.0013888888888888889 + z * (0.00019841269841269841
                     + z * 0.000024801587301587302)))))));
    const std::uint64_t scaleBits = (std::uint64_t) (n + 1023) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    return (float) (e * scale);
}
} // namespace fastmath
} // namespace thrack
