// The gain computer's stretch work built for AVX2 (this file alone is compiled with -mavx2, see
// engine/CMakeLists.txt); ShapingGains.cpp calls it only where the processor has AVX2.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include "engine/GainLanes.h"
 #include "engine/GainLoops.h"

namespace thrack
{
namespace gain_loops
{
void computeTargetsAvx2 (StretchValues& st, int n, const ThrackShape& shape, Detector::Running& d) noexcept
{
 #if ! defined(THRACK_PLAIN_LANES)
    if (gain_lanes::stretchTargets<gain_lanes::F8, gain_lanes::I8> (st, n, shape, d))
        return;
 #endif
    stretchTargets (st, n, shape, d);
}

void smoothAvx2 (const ShapingGains& gains, ShapingGains::Running& running, StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    smoothStretch (gains, running, st, n, shape);
}
} // namespace gain_loops
} // namespace thrack
#endif
