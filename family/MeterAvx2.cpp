// The meter tap's plain statistics built for AVX2 (this file alone is compiled with -mavx2, see
// CMakeLists.txt); IoStage.cpp calls it only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/MeterLoop.h"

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
    Floats8 loudLeft {}, loudRight {};
    Floats4 sum {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const Floats8 a = loadLanes<Floats8> (x0 + i), b = loadLanes<Floats8> (x1 + i);
        loudLeft = laneMax (magnitudeOf (a), loudLeft);
        loudRight = laneMax (magnitudeOf (b), loudRight);
        // Samples 0, 1, 4, 5 in early, 2, 3, 6, 7 in late (each half of four is paired on its own).
        const Floats8 aSq = a * a, bSq = b * b;
        const Floats8 early = interleaveLow (aSq, bSq), late = interleaveHigh (aSq, bSq);
        const Floats4 s0 = lowFour (early), s2 = lowFour (late);
        const Floats4 s4 = highFour (early), s6 = highFour (late);
        sum = sum + s0;
        sum = sum + highPairDown (s0);
        sum = sum + s2;
        sum = sum + highPairDown (s2);
        sum = sum + s4;
        sum = sum + highPairDown (s4);
        sum = sum + s6;
        sum = sum + highPairDown (s6);
    }
    // The magnitudes into the baseline's layout (left in lanes 0 and 2, right in 1 and 3), for
    // the rest of the block. No lane holds a NaN, so the order of the folds does not matter.
    const Floats4 left = laneMax (lowFour (loudLeft), highFour (loudLeft));
    const Floats4 right = laneMax (lowFour (loudRight), highFour (loudRight));
    const Floats4 loud = laneMax (interleaveLow (left, right), interleaveHigh (left, right));
    stereoStatsFrom (x0, x1, i, n, loud, sum, loudest, sums);
}
} // namespace meter_loop
} // namespace family
#endif
