// The true-peak estimator's folded kernel built for AVX2 (this file alone is compiled with
// -mavx2, see CMakeLists.txt); TruePeak.cpp calls it only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/TruePeakKernels.h"

namespace family
{
namespace true_peak
{
float interpolatedPeakAvx2 (const FoldedTaps& taps, const float* lin, int m, int& done) noexcept
{
    return interpolatedPeak<Floats8> (taps, lin, 0, m, done);
}
} // namespace true_peak
} // namespace family
#endif
