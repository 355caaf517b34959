#pragma once

// The true-peak estimator's folded kernel, on the family's lanes (Lanes.h): built for the
// baseline instruction set in TruePeak.cpp (four lanes) and for AVX2 in TruePeakAvx2.cpp (eight).
// Each sample goes through the same operations in the same order at either width, so both give
// the same readings. Internal to TruePeak.cpp.

#include "family/Lanes.h"

namespace family
{
namespace true_peak
{
// The samples are laid out in a linear history `lin`, in which lin[past + i] is sample i of the
// current stretch and lin[past + i - k] the sample k steps before it.
constexpr int past = 31;

// The larger of the two; a NaN candidate never wins, as in TruePeak::step().
inline float largerOf (float candidate, float peak) noexcept { return candidate > peak ? candidate : peak; }

// The interpolation filter is symmetric: phase 2 is phase 0 reversed, and phase 1 is its own
// reverse. Folding the history around its centre therefore halves the multiplications: with
// u_j = x[i-j] + x[i-31+j] and v_j = x[i-j] - x[i-31+j] (j < 16), phase 1 is sum r_j u_j, and
// phases 0 and 2 are (S + D) / 2 and (S - D) / 2 with S = sum s_j u_j and D = sum d_j v_j, so the
// larger of their magnitudes is (|S| + |D|) / 2. The coefficients are taken as the mean of each
// tap and its mirror, which differ by float rounding only.
struct FoldedTaps
{
    float s[16], d[16], r[16];

    explicit FoldedTaps (const float* coef) noexcept
    {
        for (int j = 0; j < 16; ++j)
        {
            // Phase 0 tap j, and phase 0 tap 31 - j, each averaged with its mirror in phase 2.
            const float p = 0.5f * (coef[4 * j] + coef[4 * (31 - j) + 2]);
            const float q = 0.5f * (coef[4 * (31 - j)] + coef[4 * j + 2]);
            s[j] = p + q;
            d[j] = p - q;
            r[j] = 0.5f * (coef[4 * j + 1] + coef[4 * (31 - j) + 1]);
        }
    }
};

// Phases 0 to 2 of samples [from, m), two registers of F (2 x its lanes samples) per step;
// `done` receives the end of the samples covered, the rest is left to the portable kernel.
template <typename F>
inline float interpolatedPeak (const FoldedTaps& taps, const float* lin, int from, int m, int& done) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    const F half = splat<F> (0.5f);
    F peak {};
    int i = from;
    for (; i + 2 * width <= m; i += 2 * width)
    {
        const float* h = lin + past + i;
        F sa {}, da {}, ra {}, sb {}, db {}, rb {};
        for (int j = 0; j < 16; ++j)
        {
            const F cs = splat<F> (taps.s[j]), cd = splat<F> (taps.d[j]), cr = splat<F> (taps.r[j]);
            const F na = loadLanes<F> (h - j), fa = loadLanes<F> (h - 31 + j);
            const F nb = loadLanes<F> (h - j + width), fb = loadLanes<F> (h - 31 + width + j);
            const F ua = na + fa, va = na - fa;
            const F ub = nb + fb, vb = nb - fb;
            sa = sa + cs * ua;
            da = da + cd * va;
            ra = ra + cr * ua;
            sb = sb + cs * ub;
            db = db + cd * vb;
            rb = rb + cr * ub;
        }
        // laneMax (new, peak) keeps peak where the new value is NaN.
        peak = laneMax (half * (magnitudeOf (sa) + magnitudeOf (da)), peak);
        peak = laneMax (half * (magnitudeOf (sb) + magnitudeOf (db)), peak);
        peak = laneMax (magnitudeOf (ra), peak);
        peak = laneMax (magnitudeOf (rb), peak);
    }
    done = i;
    return largestLane (peak);
}

// The same sixteen samples per step, from the AVX2 build (TruePeakAvx2.cpp, samples [0, m));
// only to be called where the processor has it.
float interpolatedPeakAvx2 (const FoldedTaps& taps, const float* lin, int m, int& done) noexcept;
} // namespace true_peak
} // namespace family
