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
// gives [shelved(i) left, right, y(i - 2) left, right] with one set of operations for both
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
    double* squares;            // where the high-pass lanes' squared outputs go, a pair per sample

    // One step; returns the outputs of both sections (the shelf's in lanes 0 and 1, to be handed
    // to the high-pass two steps later).
    __m256d step (__m256d u) noexcept
    {
        const __m256d out = _mm256_add_pd (_mm256_mul_pd (b0, u), s1);
        const __m256d nextS1 = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (c1, u), s2), _mm256_mul_pd (a1, s1));
        s2 = _mm256_sub_pd (_mm256_mul_pd (c2, u), _mm256_mul_pd (a2, s1));
        s1 = nextS1;
        // The high-pass lanes' squares (the shelf's lanes square outputs that nothing reads).
        _mm_storeu_pd (squares, _mm256_extractf128_pd (_mm256_mul_pd (out, out), 1));
        squares += 2;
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

// The states of all four lanes, from their places in the weigher ([channel][state]): s1 and s2 of
// each lane, as the pipeline holds them.
inline void loadStates (const double (&shelfState)[2][2], const double (&hpState)[2][2], __m256d& s1, __m256d& s2) noexcept
{
    const __m256d shelf = _mm256_loadu_pd (&shelfState[0][0]), hp = _mm256_loadu_pd (&hpState[0][0]);
    const __m256d left = _mm256_permute2f128_pd (shelf, hp, 0x20), right = _mm256_permute2f128_pd (shelf, hp, 0x31);
    s1 = _mm256_unpacklo_pd (left, right);
    s2 = _mm256_unpackhi_pd (left, right);
}

// The other way round, with the tiny states set to zero (see flushTiny in WeighingLoop.h).
inline void storeStates (__m256d s1, __m256d s2, double (&shelfState)[2][2], double (&hpState)[2][2]) noexcept
{
    const __m256d magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)), tiny = _mm256_set1_pd (1.0e-30);
    s1 = _mm256_andnot_pd (_mm256_cmp_pd (_mm256_and_pd (s1, magnitude), tiny, _CMP_LT_OQ), s1);
    s2 = _mm256_andnot_pd (_mm256_cmp_pd (_mm256_and_pd (s2, magnitude), tiny, _CMP_LT_OQ), s2);
    const __m256d left = _mm256_unpacklo_pd (s1, s2), right = _mm256_unpackhi_pd (s1, s2);
    _mm256_storeu_pd (&shelfState[0][0], _mm256_permute2f128_pd (left, right, 0x20));
    _mm256_storeu_pd (&hpState[0][0], _mm256_permute2f128_pd (left, right, 0x31));
}
// Empties the pipeline: the high-pass alone on the shelf's last two outputs (older, then newer),
// in the high halves; stores the states.
void finish (Pipeline& p, const Sections& c, __m256d older, __m256d newer, double (&shelfState)[2][2],
               double (&hpState)[2][2]) noexcept
{
    const __m128d hb0 = _mm_loadu_pd (c.b0 + 2), ha1 = _mm_loadu_pd (c.a1 + 2), ha2 = _mm_loadu_pd (c.a2 + 2);
    const __m128d hc1 = _mm_loadu_pd (c.c1 + 2), hc2 = _mm_loadu_pd (c.c2 + 2);
    __m128d h1 = _mm256_extractf128_pd (p.s1, 1), h2 = _mm256_extractf128_pd (p.s2, 1);
    auto hpStep = [&] (__m128d shelved) noexcept {
        const __m128d y = _mm_add_pd (_mm_mul_pd (hb0, shelved), h1);
        const __m128d nextH1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (hc1, shelved), h2), _mm_mul_pd (ha1, h1));
        h2 = _mm_sub_pd (_mm_mul_pd (hc2, shelved), _mm_mul_pd (ha2, h1));
        h1 = nextH1;
        _mm_storeu_pd (p.squares, _mm_mul_pd (y, y));
        p.squares += 2;
    };
    hpStep (_mm256_castpd256_pd128 (older));
    hpStep (_mm256_castpd256_pd128 (newer));

    storeStates (_mm256_insertf128_pd (p.s1, h1, 1), _mm256_insertf128_pd (p.s2, h2, 1), shelfState, hpState);
}
} // namespace

double stereoLoopAvx2 (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                       double (&hpState)[2][2], double* squares) noexcept
{
    // The pipeline fills with the first four samples and empties with two; shorter blocks take
    // the plain form, which gives the same results.
    if (n < 4)
        return stereoLoop (x0, x1, n, c, shelfState, hpState, squares);

    Pipeline p;
    __m256d older, newer; // the shelf's outputs of the last two steps, in their low halves
    p.b0 = _mm256_loadu_pd (c.b0);
    p.a1 = _mm256_loadu_pd (c.a1);
    p.a2 = _mm256_loadu_pd (c.a2);
    p.c1 = _mm256_loadu_pd (c.c1);
    p.c2 = _mm256_loadu_pd (c.c2);
    loadStates (shelfState, hpState, p.s1, p.s2);
    p.squares = squares;

    // Samples 0 to 3 loaded at once: the shelf alone on 0 and 1, in the low halves, before the
    // high-pass lanes have anything to work on; then the pipeline on 2 and 3.
    {
        const __m128 a = _mm_loadu_ps (x0), b = _mm_loadu_ps (x1);
        const __m256d early = _mm256_cvtps_pd (_mm_unpacklo_ps (a, b));
        const __m256d late = _mm256_cvtps_pd (_mm_unpackhi_ps (a, b));
        const __m128d sb0 = _mm256_castpd256_pd128 (p.b0), sa1 = _mm256_castpd256_pd128 (p.a1);
        const __m128d sa2 = _mm256_castpd256_pd128 (p.a2), sc1 = _mm256_castpd256_pd128 (p.c1);
        const __m128d sc2 = _mm256_castpd256_pd128 (p.c2);
        __m128d s1 = _mm256_castpd256_pd128 (p.s1), s2 = _mm256_castpd256_pd128 (p.s2);
        auto shelfStep = [&] (__m128d x) noexcept {
            const __m128d shelved = _mm_add_pd (_mm_mul_pd (sb0, x), s1);
            const __m128d nextS1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sc1, x), s2), _mm_mul_pd (sa1, s1));
            s2 = _mm_sub_pd (_mm_mul_pd (sc2, x), _mm_mul_pd (sa2, s1));
            s1 = nextS1;
            return shelved;
        };
        const __m256d shelved0 = _mm256_castpd128_pd256 (shelfStep (_mm256_castpd256_pd128 (early)));
        const __m256d shelved1 = _mm256_castpd128_pd256 (shelfStep (_mm256_extractf128_pd (early, 1)));
        p.s1 = _mm256_blend_pd (p.s1, _mm256_castpd128_pd256 (s1), 0x3);
        p.s2 = _mm256_blend_pd (p.s2, _mm256_castpd128_pd256 (s2), 0x3);
        older = p.step (lowAndShelved (late, shelved0));
        newer = p.step (highAndShelved (late, shelved1));
    }

    // Shelf on sample i, high-pass on sample i - 2: four samples of each channel loaded at once
    // and paired up (two pairs widened per conversion), then the rest one by one.
    int i = 4;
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

    finish (p, c, older, newer, shelfState, hpState);
    return sumInOrder (squares, n);
}
} // namespace weighing
} // namespace family
#endif
