#pragma once

#include <cstdint>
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

    // That step on one state (D = double) or on lanes of them (two channels side by side: the
    // fast layer's pair), with input (j) the stretch's sample j, for j < n: the sums of the input
    // terms four interleaved (so that the additions overlap), then the state's own terms.
    template <typename D, typename Input>
    void skip (D& s1, D& s2, int n, Input input) const noexcept
    {
        D to1[4] = { D {}, D {}, D {}, D {} }, to2[4] = { D {}, D {}, D {}, D {} };
        const double (*weights)[2] = jumpInput + (16 - n);
        for (int j = 0; j < n; ++j)
        {
            const D x = input (j);
            to1[j & 3] = to1[j & 3] + weights[j][0] * x;
            to2[j & 3] = to2[j & 3] + weights[j][1] * x;
        }
        const D inputTo1 = (to1[0] + to1[1]) + (to1[2] + to1[3]);
        const D inputTo2 = (to2[0] + to2[1]) + (to2[2] + to2[3]);
        const double (&m)[2][2] = jump[n];
        const D next1 = m[0][0] * s1 + m[0][1] * s2 + inputTo1;
        const D next2 = m[1][0] * s1 + m[1][1] * s2 + inputTo2;
        s1 = next1;
        s2 = next2;
    }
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
