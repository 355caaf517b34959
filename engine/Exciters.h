#pragma once

#include "engine/Biquad.h"

// The harmonics stage (driven by "amount") and the air stage (driven by "air"): fixed filters
// designed at preparation, a polynomial waveshaper and a DC blocker per channel.

namespace thrack
{
struct Exciters
{
    Biquad exciteHighPass, exciteBell, exciteLowPass;
    Biquad airShelf, airHighPass, airLowPass;
    float dcPole = 0.0f;

    BiquadState exciteHighPassState[2], exciteBellState[2], exciteLowPassState[2];
    BiquadState airShelfState[2], airHighPassState[2], airLowPassState[2];
    float exciteDcIn[2] {}, exciteDcOut[2] {}, airDcIn[2] {}, airDcOut[2] {};

    // Designs the fixed filters and the DC-blocker pole for fs.
    void design (double sampleRate) noexcept;
    // Zeroes every filter and DC-blocker state.
    void reset() noexcept;

    // Sample q of channel ch (0 or 1) after the tone chain; amount is the smoothed amount 0..1.
    float harmonics (int ch, float q, float amount) noexcept;
    // Sample p of channel ch; airMix is the smoothed air value 0..1.
    float air (int ch, float p, float airMix) noexcept;

    // The stages' steps after their filters, written once for one sample (float) and for lanes of
    // samples (the lane layer's types, Lanes.h), the same operations on every lane; harmonics()
    // and air() above and the fast loops (fast/ChannelLoops.h, fast/ChannelShapersWide.h) run them.

    // The drive into the shapers, held to +-1.5 (std::clamp on each lane).
    template <typename L>
    static L clampDrive (L m) noexcept
    {
        const L lo = L {} - 1.5f, hi = L {} + 1.5f;
        return m < lo ? lo : (hi < m ? hi : m);
    }

    // The harmonics' shaper on the band b: a square term for the second harmonic, a cube term
    // for the third, scaled by the amount.
    template <typename L, typename Amount>
    static L harmonicsShape (L b, Amount amount) noexcept
    {
        const L m = clampDrive (4.0f * b);
        return amount * (0.15f * m * m - 0.08f * m * m * m) * 0.25f;
    }

    // The air stage's shaper on its band b.
    template <typename L>
    static L airShape (L b) noexcept
    {
        const L m = clampDrive (10.0f * b);
        return (0.25f * m * m - 0.12f * m * m * m) / 10.0f;
    }

    // The first-order DC blocker (the square terms bring a DC offset along): e in, the blocked
    // value out; in and out are its memory.
    template <typename L>
    static L blockDc (L e, L& in, L& out, float pole) noexcept
    {
        const L d = e - in + pole * out;
        in = e;
        out = d;
        return d;
    }

    // The air stage's output from the dry sample p, the shelved one s and the blocked band d.
    template <typename L, typename Mix>
    static L mixAir (L p, L s, L d, Mix airMix) noexcept
    {
        return p + ((s - p) + d) * airMix;
    }
};
} // namespace thrack
