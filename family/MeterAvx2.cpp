// The meter tap's plain statistics built for AVX2 (this file alone is compiled with -mavx2, see
// CMakeLists.txt); IoStage.cpp calls it only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/MeterLoop.h"

 #include <immintrin.h>

namespace family
{
namespace meter_loop
{
void stereoStatsAvx2 (const float* x0, const float* x1, int n, float (&loudest)[2], float (&sums)[2]) noexcept
{
    // Eight samples of each channel per step. The magnitudes are taken per channel as loaded, in
    // all eight lanes, and folded at the end; the squares too, then paired up (left and right of
    // one sample side by side) and added to the sums in lanes 0 and 1 one sample after the other,
    // in the order of the samples, as the baseline build adds them.
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 loudLeft = _mm256_setzero_ps(), loudRight = _mm256_setzero_ps();
    __m128 sum = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 a = _mm256_loadu_ps (x0 + i), b = _mm256_loadu_ps (x1 + i);
        loudLeft = _mm256_max_ps (_mm256_and_ps (a, magnitude), loudLeft);
        loudRight = _mm256_max_ps (_mm256_and_ps (b, magnitude), loudRight);
        // Samples 0, 1, 4, 5 in early, 2, 3, 6, 7 in late (each 128-bit half is paired on its own).
        const __m256 aSq = _mm256_mul_ps (a, a), bSq = _mm256_mul_ps (b, b);
        const __m256 early = _mm256_unpacklo_ps (aSq, bSq), late = _mm256_unpackhi_ps (aSq, bSq);
        const __m128 s0 = _mm256_castps256_ps128 (early), s2 = _mm256_castps256_ps128 (late);
        const __m128 s4 = _mm256_extractf128_ps (early, 1), s6 = _mm256_extractf128_ps (late, 1);
        sum = _mm_add_ps (sum, s0);
        sum = _mm_add_ps (sum, _mm_movehl_ps (s0, s0));
        sum = _mm_add_ps (sum, s2);
        sum = _mm_add_ps (sum, _mm_movehl_ps (s2, s2));
        sum = _mm_add_ps (sum, s4);
        sum = _mm_add_ps (sum, _mm_movehl_ps (s4, s4));
        sum = _mm_add_ps (sum, s6);
        sum = _mm_add_ps (sum, _mm_movehl_ps (s6, s6));
    }
    // The magnitudes into the baseline's layout (left in lanes 0 and 2, right in 1 and 3), for
    // the rest of the block. No lane holds a NaN, so the order of the folds does not matter.
    const __m128 left = _mm_max_ps (_mm256_castps256_ps128 (loudLeft), _mm256_extractf128_ps (loudLeft, 1));
    const __m128 right = _mm_max_ps (_mm256_castps256_ps128 (loudRight), _mm256_extractf128_ps (loudRight, 1));
    const __m128 loud = _mm_max_ps (_mm_unpacklo_ps (left, right), _mm_unpackhi_ps (left, right));
    stereoStatsFrom (x0, x1, i, n, loud, sum, loudest, sums);
}
} // namespace meter_loop
} // namespace family
#endif
