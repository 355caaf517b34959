#pragma once

namespace family
{
namespace weighing
{
// The coefficients of the two K-weighting sections as the stereo loops take them, worked out
// once per design rather than on every block. Each row holds one coefficient for four lanes:
// the shelf of the left and the right channel, then the high-pass of the left and the right
// channel (the layout of the AVX2 build's registers; the baseline build loads a pair of lanes).
// c1 = b1 - a1 b0 and c2 = b2 - a2 b0 are the state-update coefficients of WeighingChain
// (IoStage.cpp). Loaded without alignment, so the weigher and the stage holding it keep the
// alignment of plain doubles.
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
} // namespace weighing
} // namespace family
