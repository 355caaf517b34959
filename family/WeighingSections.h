#pragma once

// The K-weighting's two sections (a high shelf, then a high-pass) and the formula of one section's
// step, written once for every form of the weigher: on one double (the plain form, one channel at
// a time, IoStage.cpp), on a pair (both channels side by side, WeighingLoop.h) and on four lanes
// (both channels of both sections, the AVX2 build's pipeline). Each lane goes through the same
// operations in the same order in every form, so all give the same results bit for bit.

#include "family/Lanes.h"

namespace family
{
namespace weighing
{
// The coefficients of the two K-weighting sections as the stereo loops take them, worked out
// once per design rather than on every block. Each row holds one coefficient for four lanes:
// the shelf of the left and the right channel, then the high-pass of the left and the right
// channel (the layout of the AVX2 build's registers; the baseline build loads a pair of lanes).
// c1 = b1 - a1 b0 and c2 = b2 - a2 b0 are the state-update coefficients of sectionStep. Loaded
// without alignment, so the weigher and the stage holding it keep the alignment of plain doubles.
struct Sections
{
    double b0[4];
    double a1[4];
    double a2[4];
    double c1[4];
    double c2[4];
};

inline void setLanes (double (&row)[4], double shelf, double hp) noexcept
{
    row[0] = row[1] = shelf;
    row[2] = row[3] = hp;
}

// One section's coefficients on lanes of D (double, Doubles2 or Doubles4).
template <typename D>
struct Coefficients
{
    D b0, a1, a2, c1, c2;
};

// The coefficients of four lanes of Sections from lane `first` on, as D holds them: for a pair,
// first 0 is the shelf and first 2 the high-pass of both channels; four lanes take both sections.
template <typename D>
inline Coefficients<D> coefficientsAt (const Sections& c, int first) noexcept
{
    return { loadLanes<D> (c.b0 + first), loadLanes<D> (c.a1 + first), loadLanes<D> (c.a2 + first),
             loadLanes<D> (c.c1 + first), loadLanes<D> (c.c2 + first) };
}

// One step of a section in the transposed direct form II, y = b0 x + s1, s1 = b1 x - a1 y + s2,
// s2 = b2 x - a2 y, with y substituted into the state update:
//   s1 = (c1 x + s2) - a1 s1,  s2 = c2 x - a2 s1,  c1 = b1 - a1 b0,  c2 = b2 - a2 b0.
// The states then wait on one multiplication and one addition per sample instead of on the
// output; only the rounding differs from the textbook form. Returns y; no fused multiply-add.
template <typename D>
inline D sectionStep (const Coefficients<D>& k, D x, D& s1, D& s2) noexcept
{
    const D y = k.b0 * x + s1;
    const D nextS1 = (k.c1 * x + s2) - k.a1 * s1;
    s2 = k.c2 * x - k.a2 * s1;
    s1 = nextS1;
    return y;
}

// After the signal stops, the states decay towards zero without reaching it and end up as
// denormals, which some CPUs work through very slowly on every block of a silent track. Far below
// anything the measurement could tell from silence, they are set to zero where a block ends (a
// NaN stays, for the caller to see).
template <typename D>
inline D flushTiny (D state) noexcept
{
    return zeroBelow (state, 1.0e-30);
}
} // namespace weighing
} // namespace family
