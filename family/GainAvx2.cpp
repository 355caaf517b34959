// The gain ramps' multiplications built for AVX2 (this file alone is compiled with -mavx2, see
// CMakeLists.txt); IoStage.cpp calls them only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/GainLoop.h"

namespace family
{
namespace gain_loop
{
void scaleAvx2 (float* d, float gain, int n) noexcept { scaleLanes<Floats8> (d, gain, n); }

void scaleByAvx2 (float* d, const float* gains, int n) noexcept { scaleByLanes<Floats8> (d, gains, n); }

float fillRampAvx2 (float* gains, int m, float gain, float increment) noexcept
{
    return fillRamp (gains, m, gain, increment);
}
} // namespace gain_loop
} // namespace family
#endif
