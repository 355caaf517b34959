#include "engine/FastMath.h"

#include <cmath>
#include <cstdint>

namespace thrack
{
namespace fastmath
{
#if (defined(__GNUC__) || defined(__clang__)) && ! defined(THRACK_PLAIN_LANES)
namespace
{
typedef float F4 __attribute__ ((vector_size (16)));
typedef std::int32_t I4 __attribute__ ((vector_size (16)));

inline F4 load4 (const float* p) noexcept
{
    F4 v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

inline void store4 (float* p, F4 v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// Natural logarithm of positive normal floats: the mantissa is brought into [sqrt(1/2), sqrt(2))
// and ln(1 + x) taken from a degree-9 polynomial; ln 2 is split in two for large exponents.
inline F4 ln4 (F4 q) noexcept
{
    const I4 bits = (I4) q;
    I4 e = ((bits >> 23) & 0xff) - 127;
    F4 m = (F4) ((bits & 0x007fffff) | 0x3f800000);
    const I4 high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    e = e - high;
    const F4 x = m - 1.0f;
    const F4 z = x * x;
    F4 y = 7.0376836292e-2f * x - 1.1514610310e-1f;
    y = y * x + 1.1676998740e-1f;
    y = y * x - 1.2420140846e-1f;
    y = y * x + 1.4249322787e-1f;
    y = y * x - 1.6668057665e-1f;
    y = y * x + 2.0000714765e-1f;
    y = y * x - 2.4999993993e-1f;
    y = y * x + 3.3333331174e-1f;
    y = y * x * z;
    const F4 fe = __builtin_convertvector (e, F4);
    y = y - 2.12194440e-4f * fe;
    y = y - 0.5f * z;
    return x + y + 0.693359375f * fe;
}

// 10^g: g = n log10(2) + x with |x| <= log10(2) / 2, 10^x = 1 + x P(x), scaled by 2^n.
inline F4 exp10v (F4 g) noexcept
{
    const F4 t = 3.32192809488736234787f * g + 0.5f;
    I4 n = __builtin_convertvector (t, I4); // toward zero
    n = n + (__builtin_convertvector (n, F4) > t); // floor: one less where truncation went up
    const F4 fn = __builtin_convertvector (n, F4);
    F4 x = g - fn * 3.00781250000000000000e-1f;
    x = x - fn * 2.48745663981195213739e-4f;
    F4 p = 2.063216740311022e-1f * x + 5.420251702225484e-1f;
    p = p * x + 1.171292686296281e+0f;
    p = p * x + 2.034649854009453e+0f;
    p = p * x + 2.650948748208892e+0f;
    p = p * x + 2.302585167056758e+0f;
    const F4 r = 1.0f + x * p;
    const F4 scale = (F4) ((n + 127) << 23);
    return r * scale;
}
} // namespace

void log10Stretch (const float* in, float* out, int n) noexcept
{
    // Zero, negative, denormal, infinite or NaN values are the library's; they are rare enough
    // to be looked for once per stretch.
    I4 special = { 0, 0, 0, 0 };
    for (int j = 0; j < n; j += 4)
    {
        const F4 q = load4 (in + j);
        store4 (out + j, ln4 (q) * 0.43429448190325183f);
        const I4 field = ((I4) q >> 23) & 0x1ff;
        special |= (field == 0) | (field >= 255);
    }
    if (special[0] | special[1] | special[2] | special[3])
        for (int j = 0; j < n; ++j)
        {
            std::uint32_t bits;
            __builtin_memcpy (&bits, in + j, sizeof bits);
            const std::uint32_t field = bits >> 23;
            if (field == 0u || field >= 255u)
                out[j] = std::log10 (in[j]);
        }
}

void pow10Stretch (const float* in, float* out, int n) noexcept
{
    // Beyond +-30 (and NaN) the scaling would leave the float range: the library's.
    I4 special = { 0, 0, 0, 0 };
    for (int j = 0; j < n; j += 4)
    {
        const F4 g = load4 (in + j);
        store4 (out + j, exp10v (g));
        const F4 magnitude = (F4) ((I4) g & 0x7fffffff);
        special |= ~(magnitude <= 30.0f);
    }
    if (special[0] | special[1] | special[2] | special[3])
        for (int j = 0; j < n; ++j)
            if (! (std::abs (in[j]) <= 30.0f))
                out[j] = std::pow (10.0f, in[j]);
}
#else
void log10Stretch (const float* in, float* out, int n) noexcept
{
    for (int j = 0; j < n; ++j)
        out[j] = log10Of (in[j]);
}

void pow10Stretch (const float* in, float* out, int n) noexcept
{
    for (int j = 0; j < n; ++j)
        out[j] = pow10Of (in[j]);
}
#endif
} // namespace fastmath
} // namespace thrack
