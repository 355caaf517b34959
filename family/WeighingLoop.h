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
// loops below run both channels' filters side by side and keep each sample's two squares as a
// pair (channel 0's first) until they are added up in that order (sumOfChannel); the AVX2 build
// adds channel 0's while its filters still run, beside them.
//
// Each addition waits on the one before, so the squares are best taken straight from memory into
// it; keepInRegister keeps the compiler from gathering them into vector registers first (more
// instructions, the same sum).
inline void sumAdd (double& sum, double v) noexcept
{
    sum += v;
    keepInRegister (sum);
}

// Channel 0's or channel 1's squares of eight pairs from v on, added to sum.
inline void addEight (double& sum, const double* v) noexcept
{
    sumAdd (sum, v[0]);
    sumAdd (sum, v[2]);
    sumAdd (sum, v[4]);
    sumAdd (sum, v[6]);
    sumAdd (sum, v[8]);
    sumAdd (sum, v[10]);
    sumAdd (sum, v[12]);
    sumAdd (sum, v[14]);
}

// One channel's squares of n pairs (from the channel's first) added to sum, in sample order:
// eight additions per turn of the loop, then one at a time.
inline double sumOfChannel (double sum, const double* pairs, int n) noexcept
{
    const double* v = pairs;
    int i = 0;
    for (; i + 8 <= n; i += 8, v += 16)
        addEight (sum, v);
    for (; i < n; ++i, v += 2)
        sumAdd (sum, v[0]);
    return sum;
}

// The same with sixteen additions per turn first (the loop's own counting costs as many
// instructions as four of them), for the longer runs of the AVX2 build.
inline double sumOfLongChannel (double sum, const double* pairs, int n) noexcept
{
    const double* v = pairs;
    int i = 0;
    for (; i + 16 <= n; i += 16, v += 32)
    {
        addEight (sum, v);
        addEight (sum, v + 16);
    }
    for (; i + 8 <= n; i += 8, v += 16)
        addEight (sum, v);
    for (; i < n; ++i, v += 2)
        sumAdd (sum, v[0]);
    return sum;
}

// Runs x0 and x1 (n samples each) through the cascade with the given states (updated, tiny ones
// set to zero) and returns the sum of the squared outputs in order (squares: room for n pairs,
// kept until they are summed). Both channels' squares are added after the filters: added as they
// come, channel 0's would cost instructions here (the registers are all taken by the filters in
// the baseline build), and blocks of fewer than four samples would run slower (measured).
static inline double stereoLoop (const float* x0, const float* x1, int n, const Sections& c, double (&states)[2][4],
                                 double* squares) noexcept
{
    // The states in the lanes of the coefficients (Weigher::states): the shelf's in lanes 0 and
    // 1, the high-pass's in 2 and 3.
    const Coefficients<Doubles2> shelf = coefficientsAt<Doubles2> (c, 0), hp = coefficientsAt<Doubles2> (c, 2);
    Doubles2 s1 = loadLanes<Doubles2> (states[0]), s2 = loadLanes<Doubles2> (states[1]);
    Doubles2 h1 = loadLanes<Doubles2> (states[0] + 2), h2 = loadLanes<Doubles2> (states[1] + 2);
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
    storeLanes (states[0], flushTiny (s1));
    storeLanes (states[1], flushTiny (s2));
    storeLanes (states[0] + 2, flushTiny (h1));
    storeLanes (states[1] + 2, flushTiny (h2));
    // Both channels after the filters (the AVX2 build's blocks of one to three samples take this
    // form and were timed in it).
    double sum = 0.0;
    for (int channel = 0; channel < 2; ++channel)
        sum = sumOfChannel (sum, squares + channel, n);
    return sum;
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

// The whole stereo loop in the pipelined arrangement, for blocks of four samples or more (the
// pipeline fills with the first four samples and empties with two); squares: room for n pairs,
// and for two more before it.
// The same results as stereoLoop.
template <typename D4>
[[gnu::always_inline]] inline double pipelinedStereoLoop (const float* x0, const float* x1, int n, const Sections& c,
                                                          double (&states)[2][4], double* squares) noexcept
{
    Pipeline<D4> p;
    D4 older, newer; // the shelf's outputs of the last two steps, in their low halves
    p.k = coefficientsAt<D4> (c, 0);
    p.s1 = loadLanes<D4> (states[0]);
    p.s2 = loadLanes<D4> (states[1]);
    p.squares = squares;
    // Channel 0's squares are added to the sum while the filters run, so that the sum's chain of
    // additions and the filters' recursion overlap instead of following one another (measured:
    // about 7 % less time at neutral in 64-sample blocks, 11 % in 1024). They are added a group
    // of four steps behind the steps, from memory (taken from the step's register instead, each
    // would cost an instruction more); the first group adds two zeros before the squares of the
    // filling (0 plus 0 is the 0 the sum starts from), so every group adds four.
    double sum = 0.0;
    squares[-4] = squares[-2] = 0.0;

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
    // and paired up (two pairs widened per conversion), then the rest one by one. Each group of
    // four adds the squares of the group before it (the last four pairs stored, addressed as the
    // stores are, so that one index serves both).
    int i = 4;
    for (; i + 4 <= n; i += 4)
    {
        sumAdd (sum, p.squares[-8]);
        sumAdd (sum, p.squares[-6]);
        sumAdd (sum, p.squares[-4]);
        sumAdd (sum, p.squares[-2]);
        const Floats4 a = loadLanes<Floats4> (x0 + i), b = loadLanes<Floats4> (x1 + i);
        const D4 early = widen<D4> (interleaveLow (a, b)), late = widen<D4> (interleaveHigh (a, b));
        const D4 o0 = p.step (lowAndShelved (early, older));
        const D4 o1 = p.step (highAndShelved (early, newer));
        older = p.step (lowAndShelved (late, o0));
        newer = p.step (highAndShelved (late, o1));
    }
    const int grouped = i; // samples before it went through the groups (their shelf)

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
    storeLanes (states[0], flushTiny (lowHalfAndHighHalf (s1, p.s1)));
    storeLanes (states[1], flushTiny (lowHalfAndHighHalf (s2, p.s2)));
    // The rest of channel 0's squares: from grouped - 6 on (the squares of the last group, or the
    // zeros and the filling's if no group ran), at least six of them.
    const double* v = squares + 2 * (grouped - 6);
    for (int k = 0; k < 6; ++k) // (unrolled by the compiler)
        sumAdd (sum, v[2 * k]);
    for (v += 12; v < squares + 2 * n; v += 2)
        sumAdd (sum, v[0]);
    return sumOfLongChannel (sum, squares + 1, n);
}

// The same results, from the AVX2 build (WeighingAvx2.cpp; squares: room for n pairs and two
// more before it); only to be called where the processor has it.
double stereoLoopAvx2 (const float* x0, const float* x1, int n, const Sections& c, double (&states)[2][4], double* squares) noexcept;
} // namespace weighing
} // namespace family
