// The stereo K-weighting loop built for AVX2 (this file alone is compiled with -mavx2, see
// CMakeLists.txt); IoStage.cpp calls it only where the processor has AVX2.

#if defined(__x86_64__) || defined(_M_X64)
 #include "family/WeighingLoop.h"

 #include <immintrin.h>

namespace family
{
namespace weighing
{
namespace
{
// The two sections one after the other in one 256-bit register: lanes 0 and 1 hold the shelf of
// the left and right channel, lanes 2 and 3 the high-pass, which works two samples behind the
// shelf. Each step takes [x(i) left, x(i) right, shelved(i - 2) left, shelved(i - 2) right] and
// gives [shelved(i), shelved(i), y(i - 2), y(i - 2)] with one set of operations for both
// sections: per lane, the same multiplications, additions and subtractions in the same order as
// the step of stereoLoop, so the same outputs and states.
//
// The high-pass lags by two samples rather than one so that the shuffle which hands the shelf's
// output over to the high-pass lanes stays out of the states' own recursion: with a lag of one,
// every step would wait on the step before it through that shuffle as well as through the
// states, and the loop would run slower for fewer instructions.
struct Pipeline
{
    __m256d b0, a1, a2, c1, c2; // per lane: shelf, shelf, high-pass, high-pass
    __m256d s1, s2;             // the states of all four lanes
    __m256d sums;               // lanes 2 and 3: each channel's sum of squared outputs

    // One step; returns the outputs of both sections (the shelf's in lanes 0 and 1, to be handed
    // to the high-pass two steps later).
    __m256d step (__m256d u) noexcept
    {
        const __m256d out = _mm256_add_pd (_mm256_mul_pd (b0, u), s1);
        const __m256d nextS1 = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (c1, u), s2), _mm256_mul_pd (a1, s1));
        s2 = _mm256_sub_pd (_mm256_mul_pd (c2, u), _mm256_mul_pd (a2, s1));
        s1 = nextS1;
        // Lanes 0 and 1 add up the squares of the shelf's outputs, which nothing reads.
        sums = _mm256_add_pd (sums, _mm256_mul_pd (out, out));
        return out;
    }
};

// The input of a step: the samples of both channels (low half of x) beside the shelf's output of
// two steps before (low half of shelved).
inline __m256d lowAndShelved (__m256d x, __m256d shelved) noexcept
{
    return _mm256_permute2f128_pd (x, shelved, 0x20);
}

// The same with the samples from the high half of x (the second of a pair of samples).
inline __m256d highAndShelved (__m256d x, __m256d shelved) noexcept
{
    return _mm256_permute2f128_pd (x, shelved, 0x21);
}

inline __m128d pairAt (const float* x0, const float* x1, int i) noexcept
{
    return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (x0 + i), _mm_load_ss (x1 + i)));
}

inline __m256d broadcastPair (double shelf, double hp) noexcept
{
    return _mm256_setr_pd (shelf, shelf, hp, hp);
}
} // namespace

double stereoLoopAvx2 (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                       double (&hpState)[2][2]) noexcept
{
    // The pipeline fills with two samples and empties with two; a single sample takes the plain
    // form, which gives the same results.
    if (n < 2)
        return stereoLoop (x0, x1, n, c, shelfState, hpState);

    // The shelf alone on samples 0 and 1, in the low halves, before the high-pass lanes have
    // anything to work on.
    const __m128d sb0 = _mm_set1_pd (c.shelfB0), sa1 = _mm_set1_pd (c.shelfA1), sa2 = _mm_set1_pd (c.shelfA2);
    const __m128d sc1 = _mm_set1_pd (c.shelfB1 - c.shelfA1 * c.shelfB0), sc2 = _mm_set1_pd (c.shelfB2 - c.shelfA2 * c.shelfB0);
    __m128d s1 = _mm_set_pd (shelfState[1][0], shelfState[0][0]);
    __m128d s2 = _mm_set_pd (shelfState[1][1], shelfState[0][1]);
    auto shelfStep = [&] (__m128d x) noexcept {
        const __m128d shelved = _mm_add_pd (_mm_mul_pd (sb0, x), s1);
        const __m128d nextS1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sc1, x), s2), _mm_mul_pd (sa1, s1));
        s2 = _mm_sub_pd (_mm_mul_pd (sc2, x), _mm_mul_pd (sa2, s1));
        s1 = nextS1;
        return shelved;
    };
    __m256d older = _mm256_castpd128_pd256 (shelfStep (pairAt (x0, x1, 0)));
    __m256d newer = _mm256_castpd128_pd256 (shelfStep (pairAt (x0, x1, 1)));

    Pipeline p;
    p.b0 = broadcastPair (c.shelfB0, c.hpB0);
    p.a1 = broadcastPair (c.shelfA1, c.hpA1);
    p.a2 = broadcastPair (c.shelfA2, c.hpA2);
    p.c1 = broadcastPair (c.shelfB1 - c.shelfA1 * c.shelfB0, c.hpB1 - c.hpA1 * c.hpB0);
    p.c2 = broadcastPair (c.shelfB2 - c.shelfA2 * c.shelfB0, c.hpB2 - c.hpA2 * c.hpB0);
    p.s1 = _mm256_set_m128d (_mm_set_pd (hpState[1][0], hpState[0][0]), s1);
    p.s2 = _mm256_set_m128d (_mm_set_pd (hpState[1][1], hpState[0][1]), s2);
    p.sums = _mm256_setzero_pd();

    // Shelf on sample i, high-pass on sample i - 2: four samples of each channel loaded at once
    // and paired up (two pairs widened per conversion), then the rest one by one.
    int i = 2;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps (x0 + i), b = _mm_loadu_ps (x1 + i);
        const __m256d early = _mm256_cvtps_pd (_mm_unpacklo_ps (a, b));
        const __m256d late = _mm256_cvtps_pd (_mm_unpackhi_ps (a, b));
        const __m256d o0 = p.step (lowAndShelved (early, older));
        const __m256d o1 = p.step (highAndShelved (early, newer));
        older = p.step (lowAndShelved (late, o0));
        newer = p.step (highAndShelved (late, o1));
    }
    for (; i < n; ++i)
    {
        const __m256d o = p.step (lowAndShelved (_mm256_castpd128_pd256 (pairAt (x0, x1, i)), older));
        older = newer;
        newer = o;
    }

    // The high-pass alone on the last two samples, in the high halves.
    const __m128d hb0 = _mm256_extractf128_pd (p.b0, 1), ha1 = _mm256_extractf128_pd (p.a1, 1);
    const __m128d ha2 = _mm256_extractf128_pd (p.a2, 1), hc1 = _mm256_extractf128_pd (p.c1, 1);
    const __m128d hc2 = _mm256_extractf128_pd (p.c2, 1);
    __m128d h1 = _mm256_extractf128_pd (p.s1, 1), h2 = _mm256_extractf128_pd (p.s2, 1);
    __m128d sums = _mm256_extractf128_pd (p.sums, 1);
    auto hpStep = [&] (__m128d shelved) noexcept {
        const __m128d y = _mm_add_pd (_mm_mul_pd (hb0, shelved), h1);
        const __m128d nextH1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (hc1, shelved), h2), _mm_mul_pd (ha1, h1));
        h2 = _mm_sub_pd (_mm_mul_pd (hc2, shelved), _mm_mul_pd (ha2, h1));
        h1 = nextH1;
        sums = _mm_add_pd (sums, _mm_mul_pd (y, y));
    };
    hpStep (_mm256_castpd256_pd128 (older));
    hpStep (_mm256_castpd256_pd128 (newer));

    double lanes[2];
    _mm_storeu_pd (lanes, _mm256_castpd256_pd128 (p.s1));
    shelfState[0][0] = lanes[0], shelfState[1][0] = lanes[1];
    _mm_storeu_pd (lanes, _mm256_castpd256_pd128 (p.s2));
    shelfState[0][1] = lanes[0], shelfState[1][1] = lanes[1];
    _mm_storeu_pd (lanes, h1);
    hpState[0][0] = lanes[0], hpState[1][0] = lanes[1];
    _mm_storeu_pd (lanes, h2);
    hpState[0][1] = lanes[0], hpState[1][1] = lanes[1];
    _mm_storeu_pd (lanes, sums);
    return lanes[0] + lanes[1];
}
} // namespace weighing
} // namespace family
#endif
