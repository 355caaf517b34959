#include "engine/FastMath.h"

#include "engine/Dispatch.h"
#include "engine/FastMathLoops.h"

#include <cmath>
#include <cstdint>

namespace thrack
{
namespace fastmath
{
#if (defined(__GNUC__) || defined(__clang__)) && ! defined(THRACK_PLAIN_LANES)
void log10Stretch (const float* in, float* out, int n) noexcept
{
 #if defined(__x86_64__)
    if (avx2InUse())
    {
        stretch_loops::log10StretchAvx2 (in, out, n);
        return;
    }
 #endif
    stretch_loops::log10Stretch<stretch_loops::F4, stretch_loops::I4> (in, out, n);
}

void pow10Stretch (const float* in, float* out, int n) noexcept
{
 #if defined(__x86_64__)
    if (avx2InUse())
    {
        stretch_loops::pow10StretchAvx2 (in, out, n);
        return;
    }
 #endif
    stretch_loops::pow10Stretch<stretch_loops::F4, stretch_loops::I4> (in, out, n);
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
