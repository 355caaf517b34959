#pragma once

#include "family/InstructionSet.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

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

    // The interpolation kernels behind blockPeak: plain C++, SSE (every x86-64 CPU) and AVX2 with
    // FMA (chosen at run time where the CPU has it).
    enum class Kernel { portable, sse, avx2 };
    static bool kernelAvailable (Kernel kernel) noexcept;
    // The fastest kernel this CPU runs.
    static Kernel bestKernel() noexcept;
    // The kernel of a build (InstructionSet.h): AVX2 with FMA in the AVX2 build, SSE in the
    // baseline build on x86-64, plain C++ elsewhere.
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
#if defined(__SSE2__) || defined(_M_X64)
        __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps(), acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
        for (int k = 0; k < 32; k += 4)
        {
            acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_loadu_ps (coef + 4 * k), _mm_set1_ps (hist[(pos - k) & 31])));
            acc1 = _mm_add_ps (acc1, _mm_mul_ps (_mm_loadu_ps (coef + 4 * k + 4), _mm_set1_ps (hist[(pos - k - 1) & 31])));
            acc2 = _mm_add_ps (acc2, _mm_mul_ps (_mm_loadu_ps (coef + 4 * k + 8), _mm_set1_ps (hist[(pos - k - 2) & 31])));
            acc3 = _mm_add_ps (acc3, _mm_mul_ps (_mm_loadu_ps (coef + 4 * k + 12), _mm_set1_ps (hist[(pos - k - 3) & 31])));
        }
        _mm_storeu_ps (y, _mm_add_ps (_mm_add_ps (acc0, acc1), _mm_add_ps (acc2, acc3)));
#else
        float acc[4][4] = {};
        for (int k = 0; k < 32; k += 4)
            for (int j = 0; j < 4; ++j)
            {
                const float h = hist[(pos - k - j) & 31];
                for (int p = 0; p < 4; ++p)
                    acc[j][p] += coef[4 * (k + j) + p] * h;
            }
        for (int p = 0; p < 4; ++p)
            y[p] = (acc[0][p] + acc[1][p]) + (acc[2][p] + acc[3][p]);
#endif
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
