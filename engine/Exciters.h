#pragma once

#include "engine/Biquad.h"

// The harmonics stage (driven by "amount") and the air stage (driven by "air"): fixed filters
// designed at preparation, a polynomial waveshaper and a DC blocker per channel.

namespace thrack
{
// The stages' six sections, as designs (Biquad), terms or states: harmonicsOf and airOf take any
// of them by these names.
template <typename C>
struct ExciterSections
{
    C exciteHighPass, exciteBell, exciteLowPass, airShelf, airHighPass, airLowPass;
};

struct Exciters : ExciterSections<Biquad> // the designs
{
    float dcPole = 0.0f;
    ExciterSections<PairedBiquad> terms; // the same in both lanes, as the fast layer runs them
    // The air stage's shelf and high-pass, which take the same input, side by side (Biquad.h).
    SideBySideTerms airShelfAndHighPass;

    // Both channels' states side by side, channel c in lane c.
    ExciterSections<PairedState> states;
    FloatPair exciteDcIn {}, exciteDcOut {}, airDcIn {}, airDcOut {};

    // Designs the fixed filters and the DC-blocker pole for fs.
    void design (double sampleRate) noexcept;
    // Zeroes every filter and DC-blocker state.
    void reset() noexcept;

    // Sample q of channel ch (0 or 1) after the tone chain; amount is the smoothed amount 0..1.
    float harmonics (int ch, float q, float amount) noexcept;
    // Sample p of channel ch; airMix is the smoothed air value 0..1.
    float air (int ch, float p, float airMix) noexcept;
    // The same for both channels side by side.
    FloatPair harmonics (FloatPair q, float amount) noexcept
    {
        return harmonicsOf (terms, states, exciteDcIn, exciteDcOut, dcPole, q, amount);
    }
    FloatPair air (FloatPair p, float airMix) noexcept { return airOf (terms, states, airDcIn, airDcOut, dcPole, p, airMix); }

    // The harmonics stage on a sample q of lanes F: the band between 200 Hz and 5 kHz, lifted
    // around 3 kHz, shaped, freed of DC and added to q. Sections c and states s of the forms
    // above, in and out the DC blocker's memory.
    template <typename Sections, typename States, typename F, typename Amount>
    static F harmonicsOf (const Sections& c, States& s, F& in, F& out, float pole, F q, Amount amount) noexcept
    {
        F b = runSection (c.exciteHighPass, s.exciteHighPass, q);
        b = runSection (c.exciteBell, s.exciteBell, b);
        b = runSection (c.exciteLowPass, s.exciteLowPass, b);
        return q + blockDc (harmonicsShape (b, amount), in, out, pole);
    }

    // The air stage on a sample p of lanes F: the shelved sample, and the band shaped from the
    // dry sample (not from the shelved one), mixed by airMix.
    template <typename Sections, typename States, typename F, typename Mix>
    static F airOf (const Sections& c, States& s, F& in, F& out, float pole, F p, Mix airMix) noexcept
    {
        const F shelved = runSection (c.airShelf, s.airShelf, p);
        F b = runSection (c.airHighPass, s.airHighPass, p);
        b = runSection (c.airLowPass, s.airLowPass, b);
        return mixAir (p, shelved, blockDc (airShape (b), in, out, pole), airMix);
    }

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
