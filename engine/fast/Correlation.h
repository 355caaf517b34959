#pragma once

// The pitch finder's correlation (PitchFinder::correlationAt) for many lags at once: four
// registers of D (a pair, or four doubles in the AVX2 build) hold 4 x width lags side by side, each
// lag's sums still running over i in order in a lane of its own: the same sums as one lag at a
// time. With `squaresGiven`, the energies add squares[i] = w[i] * w[i] taken once beforehand (the
// same products). Internal to the engine's builds.

#include "engine/Lanes.h"
#include "engine/PitchFinder.h"

namespace thrack
{
namespace correlation_loops
{
template <typename D>
static inline D loadDoubles (const double* p) noexcept
{
    D v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

// The lags from k on in whole groups; returns the first lag left over.
template <typename D, bool squaresGiven>
static inline int inGroups (const double* w, const double* squares, int m, int k, int lagMax, double e0, double* r) noexcept
{
    constexpr int width = (int) (sizeof (D) / sizeof (double));
    for (; k + 4 * width - 1 <= lagMax; k += 4 * width)
    {
        D cross[4] = {}, energy[4] = {};
        for (int i = 0; i < m; ++i)
        {
            const D xi = splat<D, double> (w[i]);
            for (int l = 0; l < 4; ++l)
            {
                const D y = loadDoubles<D> (w + i + k + width * l);
                cross[l] = cross[l] + xi * y;
                energy[l] = energy[l] + (squaresGiven ? loadDoubles<D> (squares + i + k + width * l) : y * y);
            }
        }
        for (int l = 0; l < 4; ++l)
            for (int lane = 0; lane < width; ++lane)
                r[k + width * l + lane] = PitchFinder::normalised (cross[l][lane], e0, energy[l][lane]);
    }
    return k;
}

// PitchFinder::correlate in this build: sixteen lags at a time in the AVX2 build, eight in pairs,
// the rest one at a time.
static inline void correlate (const double* w, double* squares, int n, int m, int lagMin, int lagMax, double e0, double* r) noexcept
{
    int k = lagMin;
#if defined(__AVX2__)
    for (int i = 0; i < n; ++i)
        squares[i] = w[i] * w[i];
    k = inGroups<Doubles4, true> (w, squares, m, k, lagMax, e0, r);
#else
    (void) squares;
    (void) n;
#endif
    k = inGroups<Pair, false> (w, nullptr, m, k, lagMax, e0, r);
    for (; k <= lagMax; ++k)
        r[k] = PitchFinder::correlationAt (w, m, k, e0);
}
} // namespace correlation_loops
} // namespace thrack
