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
    BiquadState state[2];
    // The split's state after a stretch of L <= 16 samples whose low band nobody uses (gains at
    // rest, tone and air off), in one step: s' = jump[L] s + the sum over the stretch of
    // jumpInput[16 - L + j] x[j], with s = (s1, s2). Computed at preparation.
    double jump[17][2][2] {};
    double jumpInput[16][2] {};

    void prepare (double fs) noexcept;
    void clear() noexcept { state[0] = state[1] = BiquadState {}; }

    // One channel's sample: the high band times `high` plus the low band times `low`, when active.
    // The split's state moves on whether or not the gains are applied.
    static float apply (const Biquad& c, BiquadState& s, float y, bool active, float high, float lowGain) noexcept
    {
        const float l = runBiquad (c, s, y);
        return active ? (y - l) * high + l * lowGain : y;
    }
};
} // namespace thrack
