#pragma once

// The K-weighting cascade over a stereo block, both channels side by side in the two lanes of a
// register, in the form of WeighingChain (IoStage.cpp). This is the baseline build, in IoStage.cpp;
// WeighingAvx2.cpp has the build for processors with AVX2, which runs both sections in one 256-bit
// register (and takes this form for a single sample). The arithmetic is the same (no fused
// multiply-add), and so are the results. Internal to the I/O stage.

#include "family/WeighingSections.h"

#include <emmintrin.h>

namespace family
{
namespace weighing
{
// After the signal stops, the states decay towards zero without reaching it and end up as
// denormals, which some CPUs work through very slowly on every block of a silent track. Far below
// anything the measurement could tell from silence, they are set to zero (a NaN stays, for the
// caller to see).
static inline __m128d flushTiny (__m128d s) noexcept
{
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));
    return _mm_andnot_pd (_mm_cmplt_pd (_mm_and_pd (s, magnitude), _mm_set1_pd (1.0e-30)), s);
}

// The loudness sum is one running sum: channel 0's squares in sample order, then channel 1's. The
// loops below run both channels' filters side by side and keep each sample's two squares as a
// pair (channel 0's first), n pairs; this adds them up in that order.
static inline double sumInOrder (const double* pairs, int n) noexcept
{
    // Each addition waits on the one before, so the squares are best taken straight from memory
    // into it; the empty statements keep the compiler from gathering them into vector registers
    // first (more instructions, the same sum).
    double sum = 0.0;
    auto add = [&sum] (double v) noexcept {
        sum += v;
#if defined(__GNUC__) || defined(__clang__)
        asm ("" : "+x"(sum));
#endif
    };
    for (int c = 0; c < 2; ++c)
    {
        const double* v = pairs + c;
        int i = 0;
        for (; i + 8 <= n; i += 8, v += 16)
        {
            add (v[0]);
            add (v[2]);
            add (v[4]);
            add (v[6]);
            add (v[8]);
            add (v[10]);
            add (v[12]);
            add (v[14]);
        }
        for (; i < n; ++i, v += 2)
            add (v[0]);
    }
    return sum;
}

// Runs x0 and x1 (n samples each) through the cascade with the given states (updated, tiny ones
// set to zero) and returns the sum of the squared outputs in order (squares: room for n pairs,
// kept until they are summed).
static inline double stereoLoop (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                                 double (&hpState)[2][2], double* squares) noexcept
{
    // The shelf's coefficients are lanes 0 and 1 of each row, the high-pass's lanes 2 and 3.
    const __m128d sb0 = _mm_loadu_pd (c.b0), sa1 = _mm_loadu_pd (c.a1), sa2 = _mm_loadu_pd (c.a2);
    const __m128d sc1 = _mm_loadu_pd (c.c1), sc2 = _mm_loadu_pd (c.c2);
    const __m128d hb0 = _mm_loadu_pd (c.b0 + 2), ha1 = _mm_loadu_pd (c.a1 + 2), ha2 = _mm_loadu_pd (c.a2 + 2);
    const __m128d hc1 = _mm_loadu_pd (c.c1 + 2), hc2 = _mm_loadu_pd (c.c2 + 2);
    __m128d s1 = _mm_set_pd (shelfState[1][0], shelfState[0][0]);
    __m128d s2 = _mm_set_pd (shelfState[1][1], shelfState[0][1]);
    __m128d h1 = _mm_set_pd (hpState[1][0], hpState[0][0]);
    __m128d h2 = _mm_set_pd (hpState[1][1], hpState[0][1]);
    double* out = squares;
    // One sample of both channels (x, widened) through both sections.
    auto step = [&] (__m128d x) noexcept {
        const __m128d shelved = _mm_add_pd (_mm_mul_pd (sb0, x), s1);
        const __m128d nextS1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sc1, x), s2), _mm_mul_pd (sa1, s1));
        s2 = _mm_sub_pd (_mm_mul_pd (sc2, x), _mm_mul_pd (sa2, s1));
        s1 = nextS1;
        const __m128d y = _mm_add_pd (_mm_mul_pd (hb0, shelved), h1);
        const __m128d nextH1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (hc1, shelved), h2), _mm_mul_pd (ha1, h1));
        h2 = _mm_sub_pd (_mm_mul_pd (hc2, shelved), _mm_mul_pd (ha2, h1));
        h1 = nextH1;
        _mm_storeu_pd (out, _mm_mul_pd (y, y));
        out += 2;
    };
    // Four samples of each channel loaded at once and paired up, then the rest one by one.
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps (x0 + i), b = _mm_loadu_ps (x1 + i);
        const __m128 early = _mm_unpacklo_ps (a, b), late = _mm_unpackhi_ps (a, b);
        step (_mm_cvtps_pd (early));
        step (_mm_cvtps_pd (_mm_movehl_ps (early, early)));
        step (_mm_cvtps_pd (late));
        step (_mm_cvtps_pd (_mm_movehl_ps (late, late)));
    }
    for (; i < n; ++i)
        step (_mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (x0 + i), _mm_load_ss (x1 + i))));
    double lanes[2];
    _mm_storeu_pd (lanes, flushTiny (s1));
    shelfState[0][0] = lanes[0], shelfState[1][0] = lanes[1];
    _mm_storeu_pd (lanes, flushTiny (s2));
    shelfState[0][1] = lanes[0], shelfState[1][1] = lanes[1];
    _mm_storeu_pd (lanes, flushTiny (h1));
    hpState[0][0] = lanes[0], hpState[1][0] = lanes[1];
    _mm_storeu_pd (lanes, flushTiny (h2));
    hpState[0][1] = lanes[0], hpState[1][1] = lanes[1];
    return sumInOrder (squares, n);
}

// The same results, from the AVX2 build (WeighingAvx2.cpp); only to be called where the processor
// has it.
double stereoLoopAvx2 (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                       double (&hpState)[2][2], double* squares) noexcept;
} // namespace weighing
} // namespace family
