// The stretch forms of log10 and 10^x eight at a time, built for AVX2 (this file alone is compiled
// with -mavx2, see engine/CMakeLists.txt); FastMath.cpp calls them only where the processor has AVX2.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(THRACK_PLAIN_LANES)
 #include "engine/FastMathLoops.h"

namespace thrack
{
namespace fastmath
{
namespace stretch_loops
{
void log10StretchAvx2 (const float* in, float* out, int n) noexcept
{
    log10Stretch<F8, I8> (in, out, n);
}

void pow10StretchAvx2 (const float* in, float* out, int n) noexcept
{
    pow10Stretch<F8, I8> (in, out, n);
}
} // namespace stretch_loops
} // namespace fastmath
} // namespace thrack
#endif
