#pragma once

// The plain statistics of a meter tap over a stereo block: the largest magnitude of each channel
// and each channel's sum of squares, added in sample order. Built twice, like the weighing loop:
// here for the baseline instruction set (IoStage.cpp), and in MeterAvx2.cpp for processors with
// AVX2, eight samples per step. The same samples, squares and additions in the same order, so the
// same results. Internal to the I/O stage.

#include <emmintrin.h>

namespace family
{
namespace meter_loop
{
// The two channels in two lanes of one register (lanes 0 and 1 of the sums), four samples per
// step from sample i on: the squares of two samples of both channels at once, added to the sums
// one sample after the other so that each channel's order stays. The magnitudes go into all four
// lanes (left in 0 and 2, right in 1 and 3) and are folded at the end (a NaN sample keeps the old
// value). loud and sum hold what the samples before i gave.
static inline void stereoStatsFrom (const float* x0, const float* x1, int i, int n, __m128 loud, __m128 sum,
                                    float (&loudest)[2], float (&sums)[2]) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps (x0 + i), b = _mm_loadu_ps (x1 + i);
        const __m128 early = _mm_unpacklo_ps (a, b), late = _mm_unpackhi_ps (a, b);
        loud = _mm_max_ps (_mm_and_ps (early, magnitude), loud);
        loud = _mm_max_ps (_mm_and_ps (late, magnitude), loud);
        const __m128 earlySq = _mm_mul_ps (early, early), lateSq = _mm_mul_ps (late, late);
        sum = _mm_add_ps (sum, earlySq);
        sum = _mm_add_ps (sum, _mm_movehl_ps (earlySq, earlySq));
        sum = _mm_add_ps (sum, lateSq);
        sum = _mm_add_ps (sum, _mm_movehl_ps (lateSq, lateSq));
    }
    loud = _mm_max_ps (_mm_movehl_ps (loud, loud), loud);
    for (; i < n; ++i)
    {
        const __m128 x = _mm_unpacklo_ps (_mm_load_ss (x0 + i), _mm_load_ss (x1 + i));
        loud = _mm_max_ps (_mm_and_ps (x, magnitude), loud);
        sum = _mm_add_ps (sum, _mm_mul_ps (x, x));
    }
    float lanes[4];
    _mm_storeu_ps (lanes, loud);
    loudest[0] = lanes[0];
    loudest[1] = lanes[1];
    _mm_storeu_ps (lanes, sum);
    sums[0] = lanes[0];
    sums[1] = lanes[1];
}

static inline void stereoStats (const float* x0, const float* x1, int n, float (&loudest)[2], float (&sums)[2]) noexcept
{
    stereoStatsFrom (x0, x1, 0, n, _mm_setzero_ps(), _mm_setzero_ps(), loudest, sums);
}

// The same results, from the AVX2 build (MeterAvx2.cpp); only to be called where the processor
// has it.
void stereoStatsAvx2 (const float* x0, const float* x1, int n, float (&loudest)[2], float (&sums)[2]) noexcept;
} // namespace meter_loop
} // namespace family
