#pragma once

#include "family/InstructionSet.h"

#include "family/Lanes.h"

#include <cmath>

namespace family
{
// Inter-sample peak estimate of one channel by 4x oversampling. Every input sample yields four
// interpolated points from a 128-tap polyphase low-pass; the estimate is the largest magnitude
// among them and the newest sample itself.
struct TruePeak
{
    float coef[128];  // interleaved by phase: coef[4k + p] is tap k of phase p
    float hist[32];   // the last 32 input samples
    int pos;          // index of the newest sample in hist (low 5 bits)

    TruePeak() noexcept;

    // The interpolation kernels behind blockPeak: plain C++, the folded filter on four lanes (SSE
    // on x86-64, NEON on aarch64: every processor) and the same on eight lanes with AVX2 (chosen
    // where the processor has it). The two folded kernels give the same readings bit for bit.
    enum class Kernel { portable, lanes, avx2 };
    static bool kernelAvailable (Kernel kernel) noexcept;
    // The fastest kernel this CPU runs.
    static Kernel bestKernel() noexcept;
    // The kernel of a build (InstructionSet.h): AVX2 in the AVX2 build, the four-lane kernel in
    // the baseline build.
    static Kernel kernelFor (InstructionSet build) noexcept;

    // A whole block through the estimator: leaves the history exactly as step() would, one sample
    // at a time, and returns the largest estimate of the block (0 for an empty block). The
    // interpolated points are computed for many samples at once; they agree with step() to
    // within float rounding.
    float blockPeak (const float* x, int n) noexcept;
    float blockPeak (const float* x, int n, Kernel kernel) noexcept;

    float step (float x) noexcept
    {
        pos = (pos + 1) & 31;
        hist[pos] = x;

        // Four partial sums over interleaved taps keep the add chains short; each one is a
        // 4-lane multiply-add across the phases of a tap (coef is interleaved by phase).
        float y[4];
        Floats4 acc0 {}, acc1 {}, acc2 {}, acc3 {};
        for (int k = 0; k < 32; k += 4)
        {
            acc0 = acc0 + loadLanes<Floats4> (coef + 4 * k) * splat<Floats4> (hist[(pos - k) & 31]);
            acc1 = acc1 + loadLanes<Floats4> (coef + 4 * k + 4) * splat<Floats4> (hist[(pos - k - 1) & 31]);
            acc2 = acc2 + loadLanes<Floats4> (coef + 4 * k + 8) * splat<Floats4> (hist[(pos - k - 2) & 31]);
            acc3 = acc3 + loadLanes<Floats4> (coef + 4 * k + 12) * splat<Floats4> (hist[(pos - k - 3) & 31]);
        }
        storeLanes (y, (acc0 + acc1) + (acc2 + acc3));
        const float y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];

        float m = std::abs (x);
        m = std::abs (y0) > m ? std::abs (y0) : m;
        m = std::abs (y1) > m ? std::abs (y1) : m;
        m = std::abs (y2) > m ? std::abs (y2) : m;
        m = std::abs (y3) > m ? std::abs (y3) : m;
        return m;
    }
};
} // namespace family
