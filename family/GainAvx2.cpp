// The gain ramps' multiplications built for AVX2 (this file alone is compiled with -mavx2, see
// CMakeLists.txt); IoStage.cpp calls them only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/GainLoop.h"

 #include <immintrin.h>

namespace family
{
namespace gain_loop
{
void scaleAvx2 (float* d, float gain, int n) noexcept
{
    const __m256 g = _mm256_set1_ps (gain);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (d + i, _mm256_mul_ps (_mm256_loadu_ps (d + i), g));
    for (; i < n; ++i)
        d[i] *= gain;
}

void scaleByAvx2 (float* d, const float* gains, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (d + i, _mm256_mul_ps (_mm256_loadu_ps (d + i), _mm256_loadu_ps (gains + i)));
    for (; i < n; ++i)
        d[i] *= gains[i];
}

float fillRampAvx2 (float* gains, int m, float gain, float increment) noexcept
{
    return fillRamp (gains, m, gain, increment);
}
} // namespace gain_loop
} // namespace family
#endif
