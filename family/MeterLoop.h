#pragma once

// The plain statistics of a meter tap over a stereo block: the largest magnitude of each channel
// and each channel's sum of squares, added in sample order. Built twice, like the weighing loop:
// here for the baseline instruction set (IoStage.cpp), and in MeterAvx2.cpp for processors with
// AVX2, eight samples per step. The same samples, squares and additions in the same order, so the
// same results. Written on the family's lanes (Lanes.h). Internal to the I/O stage.

#include "family/Lanes.h"

namespace family
{
namespace meter_loop
{
// The two channels in two lanes of one register (lanes 0 and 1 of the sums), four samples per
// step from sample i on: the squares of two samples of both channels at once, added to the sums
// one sample after the other so that each channel's order stays. The magnitudes go into all four
// lanes (left in 0 and 2, right in 1 and 3) and are folded at the end (a NaN sample keeps the old
// value). loud and sum hold what the samples before i gave.
static inline void stereoStatsFrom (const float* x0, const float* x1, int i, int n, Floats4 loud, Floats4 sum,
                                    float (&loudest)[2], float (&sums)[2]) noexcept
{
    for (; i + 4 <= n; i += 4)
    {
        const Floats4 a = loadLanes<Floats4> (x0 + i), b = loadLanes<Floats4> (x1 + i);
        const Floats4 early = interleaveLow (a, b), late = interleaveHigh (a, b);
        loud = laneMax (magnitudeOf (early), loud);
        loud = laneMax (magnitudeOf (late), loud);
        const Floats4 earlySq = early * early, lateSq = late * late;
        sum = sum + earlySq;
        sum = sum + highPairDown (earlySq);
        sum = sum + lateSq;
        sum = sum + highPairDown (lateSq);
    }
    loud = laneMax (highPairDown (loud), loud);
    for (; i < n; ++i)
    {
        const Floats4 x { x0[i], x1[i], 0.0f, 0.0f };
        loud = laneMax (magnitudeOf (x), loud);
        sum = sum + x * x;
    }
    loudest[0] = loud[0];
    loudest[1] = loud[1];
    sums[0] = sum[0];
    sums[1] = sum[1];
}

static inline void stereoStats (const float* x0, const float* x1, int n, float (&loudest)[2], float (&sums)[2]) noexcept
{
    stereoStatsFrom (x0, x1, 0, n, Floats4 {}, Floats4 {}, loudest, sums);
}

// The same results, from the AVX2 build (MeterAvx2.cpp); only to be called where the processor
// has it.
void stereoStatsAvx2 (const float* x0, const float* x1, int n, float (&loudest)[2], float (&sums)[2]) noexcept;
} // namespace meter_loop
} // namespace family
