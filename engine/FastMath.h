#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/Lanes.h"

// The logarithms and powers of ten of the engine's gain computer, with short polynomials instead
// of the C library's general routines: one value at a time in double precision (the form for
// compilers without vector extensions), or, as the engine runs them, in single precision on lanes
// of floats (templates on the lane type: four floats, or eight; the plain form takes one value in
// four lanes). Values the polynomials are not made for (zero, negative values, denormals,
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

// The lane forms. Everything here has internal linkage, so neither build of the fast layer can
// stand in for the other at link time.
namespace stretch_loops
{
// Natural logarithm of positive normal floats: the mantissa is brought into [sqrt(1/2), sqrt(2))
// and ln(1 + x) taken from a degree-9 polynomial; ln 2 is split in two for large exponents.
template <typename F, typename I>
static inline F lnLanes (F q) noexcept
{
    const I bits = (I) q;
    I e = ((bits >> 23) & 0xff) - 127;
    F m = (F) ((bits & 0x007fffff) | 0x3f800000);
    const I high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    e = e - high;
    const F x = m - 1.0f;
    const F z = x * x;
    F y = 7.0376836292e-2f * x - 1.1514610310e-1f;
    y = y * x + 1.1676998740e-1f;
    y = y * x - 1.2420140846e-1f;
    y = y * x + 1.4249322787e-1f;
    y = y * x - 1.6668057665e-1f;
    y = y * x + 2.0000714765e-1f;
    y = y * x - 2.4999993993e-1f;
    y = y * x + 3.3333331174e-1f;
    y = y * x * z;
    const F fe = __builtin_convertvector (e, F);
    y = y - 2.12194440e-4f * fe;
    y = y - 0.5f * z;
    return x + y + 0.693359375f * fe;
}

// 10^g: g = n log10(2) + x with |x| <= log10(2) / 2, 10^x = 1 + x P(x), scaled by 2^n.
template <typename F, typename I>
static inline F exp10Lanes (F g) noexcept
{
    const F t = 3.32192809488736234787f * g + 0.5f;
    I n = __builtin_convertvector (t, I); // toward zero
    n = n + (__builtin_convertvector (n, F) > t); // floor: one less where truncation went up
    const F fn = __builtin_convertvector (n, F);
    F x = g - fn * 3.00781250000000000000e-1f;
    x = x - fn * 2.48745663981195213739e-4f;
    F p = 2.063216740311022e-1f * x + 5.420251702225484e-1f;
    p = p * x + 1.171292686296281e+0f;
    p = p * x + 2.034649854009453e+0f;
    p = p * x + 2.650948748208892e+0f;
    p = p * x + 2.302585167056758e+0f;
    const F r = 1.0f + x * p;
    const F scale = (F) ((n + 127) << 23);
    return r * scale;
}

// in and out hold n values rounded up to the vector width (the stretch arrays hold 16).
template <typename F, typename I>
static inline void log10Stretch (const float* in, float* out, int n) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    // Zero, negative, denormal, infinite or NaN values are the library's; they are rare enough
    // to be looked for once per stretch.
    I special {};
    for (int j = 0; j < n; j += width)
    {
        const F q = loadLanes<F> (in + j);
        storeLanes (out + j, lnLanes<F, I> (q) * 0.43429448190325183f);
        const I field = ((I) q >> 23) & 0x1ff;
        special |= (field == 0) | (field >= 255);
    }
    if (anyLane (special))
        for (int j = 0; j < n; ++j)
        {
            std::uint32_t bits;
            __builtin_memcpy (&bits, in + j, sizeof bits);
            const std::uint32_t field = bits >> 23;
            if (field == 0u || field >= 255u)
                out[j] = std::log10 (in[j]);
        }
}

template <typename F, typename I>
static inline void pow10Stretch (const float* in, float* out, int n) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    // Beyond +-30 (and NaN) the scaling would leave the float range: the library's.
    I special {};
    for (int j = 0; j < n; j += width)
    {
        const F g = loadLanes<F> (in + j);
        storeLanes (out + j, exp10Lanes<F, I> (g));
        const F magnitude = (F) ((I) g & 0x7fffffff);
        special |= ~(magnitude <= 30.0f);
    }
    if (anyLane (special))
        for (int j = 0; j < n; ++j)
            if (! (std::abs (in[j]) <= 30.0f))
                out[j] = std::pow (10.0f, in[j]);
}
} // namespace stretch_loops
} // namespace fastmath
} // namespace thrack
