// The entry points of one build (Builds.h), defined in the namespace THRACK_BUILD names: included
// once by BuildBaseline.cpp and once by BuildAvx2.cpp, which is compiled with -mavx2.

#include "engine/fast/BlockRun.h"
#include "engine/fast/Builds.h"
#include "engine/fast/Correlation.h"

namespace thrack
{
namespace THRACK_BUILD
{
void runBlock (Engine& e, float* ch0, float* ch1, int numSamples) noexcept
{
    if (ch1 != nullptr)
        block_loops::runBlock<true> (e, ch0, ch1, numSamples);
    else
        block_loops::runBlock<false> (e, ch0, nullptr, numSamples);
}

void runChannelStretch (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    block_loops::channelStretch (p, y, st, n);
}

void computeTargets (StretchValues& st, int n, const ThrackShape& shape, Detector::Running& d) noexcept
{
    block_loops::gainTargets (st, n, shape, d);
}

void smoothGains (const ShapingGains& gains, ShapingGains::Running& running, StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    gain_loops::smoothStretch (gains, running, st, n, shape);
}

void log10Stretch (const float* in, float* out, int n) noexcept
{
    gain_loops::log10s (in, out, n);
}

void pow10Stretch (const float* in, float* out, int n) noexcept
{
    gain_loops::pow10s (in, out, n);
}

void correlate (const double* w, double* squares, int n, int m, int lagMin, int lagMax, double e0, double* r) noexcept
{
    correlation_loops::correlate (w, squares, n, m, lagMin, lagMax, e0, r);
}
} // namespace THRACK_BUILD
} // namespace thrack
