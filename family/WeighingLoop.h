#pragma once

// The K-weighting cascade over a stereo block, both channels side by side in the two lanes of a
// pair (sectionStep, WeighingSections.h, on Doubles2). This is the baseline build, in IoStage.cpp,
// on every processor; WeighingAvx2.cpp builds the pipelined form below for processors with AVX2,
// which runs both sections in one register of four lanes (and takes the pair form for blocks of
// fewer than four samples). The same formula on every lane, and no fused multiply-add, so the same
// results. Internal to the I/O stage.

#include "family/WeighingSections.h"

namespace family
{
namespace weighing
{
// The loudness sum is one running sum: channel 0's squares in sample order, then channel 1's. The
// loops below run both channels' filters side by side and keep each sample's squares together
// (channel 0's first, then channel 1's, `stride` doubles per sample), n samples; this adds them up
// in that order.
template <int stride>
inline double sumInOrder (const double* squares, int n) noexcept
{
    // Each addition waits on the one before, so the squares are best taken straight from memory
    // into it; keepInRegister keeps the compiler from gathering them into vector registers first
    // (more instructions, the same sum).
    double sum = 0.0;
    auto add = [&sum] (double v) noexcept {
        sum += v;
        keepInRegister (sum);
    };
    for (int c = 0; c < 2; ++c)
    {
        const double* v = squares + c;
        int i = 0;
        for (; i + 8 <= n; i += 8, v += 8 * stride)
        {
            add (v[0]);
            add (v[stride]);
            add (v[2 * stride]);
            add (v[3 * stride]);
            add (v[4 * stride]);
            add (v[5 * stride]);
            add (v[6 * stride]);
            add (v[7 * stride]);
        }
        for (; i < n; ++i, v += stride)
            add (v[0]);
    }
    return sum;
}

// The states of the weigher ([channel][s1 or s2]) as pairs of lanes (left, right), and back with
// the tiny ones set to zero.
inline void loadPairStates (const double (&state)[2][2], Doubles2& s1, Doubles2& s2) noexcept
{
    s1 = Doubles2 { state[0][0], state[1][0] };
    s2 = Doubles2 { state[0][1], state[1][1] };
}

inline void storePairStates (Doubles2 s1, Doubles2 s2, double (&state)[2][2]) noexcept
{
    s1 = flushTiny (s1);
    s2 = flushTiny (s2);
    state[0][0] = s1[0], state[1][0] = s1[1];
    state[0][1] = s2[0], state[1][1] = s2[1];
}

// Runs x0 and x1 (n samples each) through the cascade with the given states (updated, tiny ones
// set to zero) and returns the sum of the squared outputs in order (squares: room for n pairs,
// kept until they are summed).
static inline double stereoLoop (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                                 double (&hpState)[2][2], double* squares) noexcept
{
    const Coefficients<Doubles2> shelf = coefficientsAt<Doubles2> (c, 0), hp = coefficientsAt<Doubles2> (c, 2);
    Doubles2 s1, s2, h1, h2;
    loadPairStates (shelfState, s1, s2);
    loadPairStates (hpState, h1, h2);
    double* out = squares;
    // One sample of both channels through both sections.
    auto step = [&] (Doubles2 x) noexcept {
        const Doubles2 y = sectionStep (hp, sectionStep (shelf, x, s1, s2), h1, h2);
        storeLanes (out, y * y);
        out += 2;
    };
    // Four samples of each channel loaded at once and paired up, then the rest one by one.
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Floats4 a = loadLanes<Floats4> (x0 + i), b = loadLanes<Floats4> (x1 + i);
        const Floats4 early = interleaveLow (a, b), late = interleaveHigh (a, b);
        step (widenLowPair (early));
        step (widenHighPair (early));
        step (widenLowPair (late));
        step (widenHighPair (late));
    }
    for (; i < n; ++i)
        step (widenLowPair (Floats4 { x0[i], x1[i], 0.0f, 0.0f }));
    storePairStates (s1, s2, shelfState);
    storePairStates (h1, h2, hpState);
    return sumInOrder<2> (squares, n);
}

// The AVX2 build's arrangement (WeighingAvx2.cpp, D4 = Doubles4): the two sections one after the
// other in one register of four lanes. Lanes 0 and 1 hold the shelf of the left and right
// channel, lanes 2 and 3 the high-pass, which works two samples behind the shelf. Each step takes
// [x(i) left, x(i) right, shelved(i - 2) left, shelved(i - 2) right] and gives [shelved(i) left,
// right, y(i - 2) left, right] with one sectionStep on all four lanes: per lane the step of the
// pair form, so the same outputs and states.
//
// The high-pass lags by two samples rather than one so that the shuffle which hands the shelf's
// output over to the high-pass lanes stays out of the states' own recursion: with a lag of one,
// every step would wait on the step before it through that shuffle as well as through the
// states, and the loop would run slower for fewer instructions.
template <typename D4>
struct Pipeline
{
    Coefficients<D4> k; // per lane: shelf, shelf, high-pass, high-pass
    D4 s1, s2;          // the states of all four lanes
    double* squares;    // where the high-pass lanes' squared outputs go, a pair per sample

    // One step; returns the outputs of both sections (the shelf's in lanes 0 and 1, to be handed
    // to the high-pass two steps later).
    D4 step (D4 u) noexcept
    {
        const D4 out = sectionStep (k, u, s1, s2);
        // The high-pass lanes' squares (the shelf's lanes square outputs that nothing reads).
        storeLanes (squares, highHalf (out * out));
        squares += 2;
        return out;
    }
};

// The input of a step: the samples of both channels (low half of x) beside the shelf's output of
// two steps before (low half of shelved); the same with the samples from the high half of x (the
// second of a pair of samples).
template <typename D4>
inline D4 lowAndShelved (D4 x, D4 shelved) noexcept
{
    return __builtin_shufflevector (x, shelved, 0, 1, 4, 5);
}

template <typename D4>
inline D4 highAndShelved (D4 x, D4 shelved) noexcept
{
    return __builtin_shufflevector (x, shelved, 2, 3, 4, 5);
}

// The low half of `low` beside the high half of `high`.
template <typename D4>
inline D4 lowHalfAndHighHalf (D4 low, D4 high) noexcept
{
    return __builtin_shufflevector (low, high, 0, 1, 6, 7);
}

// The states of all four lanes, from their places in the weigher ([channel][state]): s1 and s2 of
// each lane, as the pipeline holds them; and the other way round, with the tiny states set to zero.
template <typename D4>
inline void loadStates (const double (&shelfState)[2][2], const double (&hpState)[2][2], D4& s1, D4& s2) noexcept
{
    const D4 shelf = loadLanes<D4> (&shelfState[0][0]), hp = loadLanes<D4> (&hpState[0][0]);
    s1 = __builtin_shufflevector (shelf, hp, 0, 2, 4, 6);
    s2 = __builtin_shufflevector (shelf, hp, 1, 3, 5, 7);
}

template <typename D4>
inline void storeStates (D4 s1, D4 s2, double (&shelfState)[2][2], double (&hpState)[2][2]) noexcept
{
    s1 = flushTiny (s1);
    s2 = flushTiny (s2);
    storeLanes (&shelfState[0][0], __builtin_shufflevector (s1, s2, 0, 4, 1, 5));
    storeLanes (&hpState[0][0], __builtin_shufflevector (s1, s2, 2, 6, 3, 7));
}

// The whole stereo loop in the pipelined arrangement, for blocks of four samples or more (the
// pipeline fills with the first four samples and empties with two); squares: room for n pairs.
// The same results as stereoLoop.
template <typename D4>
inline double pipelinedStereoLoop (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                                   double (&hpState)[2][2], double* squares) noexcept
{
    Pipeline<D4> p;
    D4 older, newer; // the shelf's outputs of the last two steps, in their low halves
    p.k = coefficientsAt<D4> (c, 0);
    loadStates (shelfState, hpState, p.s1, p.s2);
    p.squares = squares;

    // Samples 0 to 3 loaded at once: the shelf alone on 0 and 1 (the steps run on all four lanes,
    // and the high-pass lanes' states are put back afterwards: they have nothing to work on yet),
    // then the pipeline on 2 and 3.
    {
        const Floats4 a = loadLanes<Floats4> (x0), b = loadLanes<Floats4> (x1);
        const D4 early = widen<D4> (interleaveLow (a, b)), late = widen<D4> (interleaveHigh (a, b));
        const D4 h1 = p.s1, h2 = p.s2;
        const D4 shelved0 = sectionStep (p.k, early, p.s1, p.s2);
        const D4 shelved1 = sectionStep (p.k, highAndShelved (early, early), p.s1, p.s2);
        p.s1 = lowHalfAndHighHalf (p.s1, h1);
        p.s2 = lowHalfAndHighHalf (p.s2, h2);
        older = p.step (lowAndShelved (late, shelved0));
        newer = p.step (highAndShelved (late, shelved1));
    }

    // Shelf on sample i, high-pass on sample i - 2: four samples of each channel loaded at once
    // and paired up (two pairs widened per conversion), then the rest one by one.
    int i = 4;
    for (; i + 4 <= n; i += 4)
    {
        const Floats4 a = loadLanes<Floats4> (x0 + i), b = loadLanes<Floats4> (x1 + i);
        const D4 early = widen<D4> (interleaveLow (a, b)), late = widen<D4> (interleaveHigh (a, b));
        const D4 o0 = p.step (lowAndShelved (early, older));
        const D4 o1 = p.step (highAndShelved (early, newer));
        older = p.step (lowAndShelved (late, o0));
        newer = p.step (highAndShelved (late, o1));
    }
    for (; i < n; ++i)
    {
        const D4 o = p.step (joinHalves<D4> (widenLowPair (Floats4 { x0[i], x1[i], 0.0f, 0.0f }), lowHalf (older)));
        older = newer;
        newer = o;
    }

    // Empties the pipeline: the high-pass on the shelf's last two outputs, older then newer (the
    // shelf's lanes run on them too, and their states are put back afterwards).
    const D4 s1 = p.s1, s2 = p.s2;
    p.step (lowAndShelved (older, older));
    p.step (lowAndShelved (newer, newer));
    storeStates (lowHalfAndHighHalf (s1, p.s1), lowHalfAndHighHalf (s2, p.s2), shelfState, hpState);
    return sumInOrder<2> (squares, n);
}

// The same results, from the AVX2 build (WeighingAvx2.cpp); only to be called where the processor
// has it.
double stereoLoopAvx2 (const float* x0, const float* x1, int n, const Sections& c, double (&shelfState)[2][2],
                       double (&hpState)[2][2], double* squares) noexcept;
} // namespace weighing
} // namespace family
