#pragma once

// The float steps of the channel path around its filters, four samples at a time in 256-bit
// registers (both channels of samples j .. j + 3, left and right in turn), for the AVX2 build only:
// the waveshapers of the harmonics and the air stage, their DC blockers, the air mix and the gains
// of the two bands. Each value goes through the same operations in the same order as in
// ChannelLoops.h; only the DC blockers' feedback runs one sample after the other. A stretch's last
// samples short of four run one at a time. Internal to the channel path.

#include "engine/fast/ChannelPath.h"

namespace thrack
{
namespace channel_loops
{
namespace wide
{
typedef float Float8 __attribute__ ((vector_size (32)));

static inline Float8 load4 (const FloatPair* p) noexcept
{
    Float8 v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}
static inline void store4 (FloatPair* p, Float8 v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// A pair of samples as the low half of a 128-bit register, and back: pairInLow, storeLowPair
// (Lanes.h; through memcpy and __m64, which may alias the pair's type, so the compiler keeps them
// in order with the pairs' other loads and stores).

// A value per sample for both channels (Lanes.h).
static inline Float8 spread4 (const float* a) noexcept { return spreadFour (a); }

// The DC blocker (Exciters::blockDc) over four samples of e: the differences side by side, the
// feedback one sample after the other, which a register of four samples cannot carry. dcIn and
// dcOut hold their pair of samples in the low half of a 128-bit register.
static inline Float8 dcBlock4 (Float8 e, Floats4& dcIn, Floats4& dcOut, Floats4 dcPole) noexcept
{
    const Float8 t = e - pairThenSix (dcIn, e);
    const Floats4 t01 = lowFour (t), t23 = highFour (t);
    const Floats4 d0 = t01 + dcPole * dcOut;
    const Floats4 d1 = highPairDown (t01) + dcPole * d0;
    const Floats4 d2 = t23 + dcPole * d1;
    const Floats4 d3 = highPairDown (t23) + dcPole * d2;
    dcIn = highPairDown (highFour (e));
    dcOut = d3;
    return joinFours<Float8> (joinLowPairs (d0, d1), joinLowPairs (d2, d3));
}

// The harmonics' shaper and DC blocker on the band b of each sample, added to the tone chain's
// output q: the steps of harmonics() after its filters.
static inline void shapeHarmonics (ChannelPath& p, FloatPair* y, const FloatPair* q, const FloatPair* b, const StretchValues& st, int n) noexcept
{
    const float dcPole = p.dcPole;
    Exciters& x = p.exciters;
    int j = 0;
    {
        // The blocker's memory moves between the record and the registers through memory, where
        // its pair of samples is the low half of a 128-bit load or store.
        Floats4 dcIn = pairInLow (&x.exciteDcIn), dcOut = pairInLow (&x.exciteDcOut);
        const Floats4 pole = splat<Floats4> (dcPole);
        for (; j + 4 <= n; j += 4)
        {
            const Float8 e = Exciters::harmonicsShape (load4 (b + j), spread4 (st.amount + j));
            store4 (y + j, load4 (q + j) + dcBlock4 (e, dcIn, dcOut, pole));
        }
        storeLowPair (&x.exciteDcIn, dcIn);
        storeLowPair (&x.exciteDcOut, dcOut);
    }
    FloatPair dcIn = x.exciteDcIn, dcOut = x.exciteDcOut;
    for (; j < n; ++j)
    {
        y[j] = q[j] + Exciters::blockDc (Exciters::harmonicsShape (b[j], st.amount[j]), dcIn, dcOut, dcPole);
    }
    x.exciteDcIn = dcIn;
    x.exciteDcOut = dcOut;
}

// The air stage's shaper on the band b (after its low-pass), its DC blocker and the mix of the
// shelved signal s and the shaped band into y: the steps of air() after its filters.
static inline void mixAir (ChannelPath& p, FloatPair* y, const FloatPair* s, const FloatPair* b, const StretchValues& st, int n) noexcept
{
    const float dcPole = p.dcPole;
    Exciters& x = p.exciters;
    int j = 0;
    {
        Floats4 dcIn = pairInLow (&x.airDcIn), dcOut = pairInLow (&x.airDcOut);
        const Floats4 pole = splat<Floats4> (dcPole);
        for (; j + 4 <= n; j += 4)
        {
            const Float8 d = dcBlock4 (Exciters::airShape (load4 (b + j)), dcIn, dcOut, pole);
            store4 (y + j, Exciters::mixAir (load4 (y + j), load4 (s + j), d, spread4 (st.air + j)));
        }
        storeLowPair (&x.airDcIn, dcIn);
        storeLowPair (&x.airDcOut, dcOut);
    }
    FloatPair dcIn = x.airDcIn, dcOut = x.airDcOut;
    for (; j < n; ++j)
    {
        const FloatPair d = Exciters::blockDc (Exciters::airShape (b[j]), dcIn, dcOut, dcPole);
        y[j] = Exciters::mixAir (y[j], s[j], d, st.air[j]);
    }
    x.airDcIn = dcIn;
    x.airDcOut = dcOut;
}

// The gains of the two bands on the samples whose gains are active: y's low band is `low`.
static inline void applyGains (FloatPair* y, const FloatPair* low, const StretchValues& st, int n) noexcept
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        // A lane pair per sample, all ones where its gains are active.
        const Ints8 active = pairMaskOfFlags (st.active + j);
        const Float8 x = load4 (y + j), l = load4 (low + j);
        const Float8 g = BandSplit::gains (x, l, spread4 (st.highGain + j), spread4 (st.lowGain + j));
        store4 (y + j, blendLanes (x, g, active));
    }
    for (; j < n; ++j)
        if (st.active[j])
            y[j] = BandSplit::gains (y[j], low[j], st.highGain[j], st.lowGain[j]);
}
} // namespace wide
} // namespace channel_loops
} // namespace thrack
