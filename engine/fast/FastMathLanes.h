#pragma once

// The stretch forms of log10 and 10^x (FastMath.h) over vectors of any width: four floats to a
// register in the baseline build, eight in the AVX2 build (BuildBaseline.cpp, BuildAvx2.cpp). The
// operations on each lane are the same in both, so are the results. Everything here has internal
// linkage, so neither build can stand in for the other at link time. Internal to FastMath.

#include "engine/Lanes.h"

#include <cmath>
#include <cstdint>

namespace thrack
{
namespace fastmath
{
namespace stretch_loops
{
using F4 = Floats4;
using I4 = Ints4;
using F8 = Floats8;
using I8 = Ints8;
using thrack::anyLane;
using thrack::loadLanes;
using thrack::storeLanes;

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

// The registers of the build this is compiled for: eight floats in the AVX2 build, four elsewhere.
#if defined(__AVX2__)
typedef F8 BuildFloats;
typedef I8 BuildInts;
#else
typedef F4 BuildFloats;
typedef I4 BuildInts;
#endif
} // namespace stretch_loops
} // namespace fastmath
} // namespace thrack
