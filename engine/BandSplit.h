#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/Biquad.h"

// The two bands the gains act on (a 150 Hz low-pass and the rest).

namespace thrack
{
struct BandSplit
{
    Biquad low;
    PairedBiquad lowTerms; // low's terms in both lanes, as the fast layer runs them
    PairedState state;     // both channels, channel c in lane c
    // The split's state after a stretch of L <= 16 samples whose low band nobody uses (gains at
    // rest, tone and air off), in one step: s' = jump[L] s + the sum over the stretch of
    // jumpInput[16 - L + j] x[j], with s = (s1, s2). Computed at preparation.
    double jump[17][2][2] {};
    double jumpInput[16][2] {};

    void prepare (double fs) noexcept;

    // That step on a state's two rows side by side on lanes R: one channel's (s1, s2) as a Pair;
    // or both channels' (s1 left, s1 right, s2 left, s2 right: a PairedState's layout) as four
    // doubles, or as two pairs (RowPairs, for registers of two doubles). input (j) gives the
    // stretch's sample j, for j < n, in the same arrangement (every channel's sample in each row).
    // The sums of the input terms four interleaved (so that the additions overlap), then the
    // state's own terms.
    template <typename R, typename Input>
    R skip (R s, int n, Input input) const noexcept
    {
        R to[4] = { R {}, R {}, R {}, R {} };
        const double* weights = jumpInput[16 - n];
        for (int j = 0; j < n; ++j, weights += 2)
            to[j & 3] = to[j & 3] + rowsOf<R> (weights[0], weights[1]) * input (j);
        const R fromInput = (to[0] + to[1]) + (to[2] + to[3]);
        const double (&m)[2][2] = jump[n];
        return rowsOf<R> (m[0][0], m[1][0]) * firstRow (s) + rowsOf<R> (m[0][1], m[1][1]) * secondRow (s) + fromInput;
    }

    struct RowPairs
    {
        Pair first, second;
        friend RowPairs operator+ (RowPairs a, RowPairs b) noexcept { return { a.first + b.first, a.second + b.second }; }
        friend RowPairs operator* (RowPairs a, RowPairs b) noexcept { return { a.first * b.first, a.second * b.second }; }
    };

    // Row values a and b in the lanes of their rows, and a state's first or second row in both.
    template <typename R>
    static R rowsOf (double a, double b) noexcept
    {
        if constexpr (std::is_same_v<R, Pair>)
            return R { a, b };
        else if constexpr (std::is_same_v<R, RowPairs>)
            return { pairOf (a, a), pairOf (b, b) };
        else
            return R { a, a, b, b };
    }
    static Pair firstRow (Pair s) noexcept { return __builtin_shufflevector (s, s, 0, 0); }
    static Pair secondRow (Pair s) noexcept { return __builtin_shufflevector (s, s, 1, 1); }
    static RowPairs firstRow (RowPairs s) noexcept { return { s.first, s.first }; }
    static RowPairs secondRow (RowPairs s) noexcept { return { s.second, s.second }; }
#if defined(__AVX__)
    static Doubles4 firstRow (Doubles4 s) noexcept { return __builtin_shufflevector (s, s, 0, 1, 0, 1); }
    static Doubles4 secondRow (Doubles4 s) noexcept { return __builtin_shufflevector (s, s, 2, 3, 2, 3); }
#endif

    void clear() noexcept { state = PairedState {}; }

    // The gains of the two bands on a sample y of lanes F whose low band is `low`: the high band
    // times `high` plus the low band times `lowGain` (gains of one value, or of a value per lane).
    template <typename F, typename G>
    static F gains (F y, F low, G high, G lowGain) noexcept
    {
        return (y - low) * high + low * lowGain;
    }

    // The split and the gains on a sample y of lanes F, when active; the split's state moves on
    // whether or not the gains are applied. With the section's design and one channel's state, or
    // its terms and the states of any lanes.
    template <typename Section, typename State, typename F>
    static F apply (const Section& c, State& s, F y, bool active, float high, float lowGain) noexcept
    {
        const F l = runSection (c, s, y);
        return active ? gains (y, l, high, lowGain) : y;
    }

    // One channel's sample (the plain form), and both channels' side by side.
    float apply (int ch, float y, bool active, float high, float lowGain) noexcept
    {
        BiquadState s = laneOf (state, ch);
        const float out = apply (low, s, y, active, high, lowGain);
        setLane (state, ch, s);
        return out;
    }
    FloatPair apply (FloatPair y, bool active, float high, float lowGain) noexcept
    {
        return apply (lowTerms, state, y, active, high, lowGain);
    }
};
} // namespace thrack
