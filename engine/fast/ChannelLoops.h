#pragma once

// The stage loops of ChannelPath over one stretch: tone chain, harmonics, air, band split and
// gains, both channels side by side, each stage's own formula on pairs. Built once per build
// (Builds.h), for the baseline instruction set and for AVX2; everything here has internal
// linkage. Internal to the channel path.

#include "engine/fast/ChannelPath.h"

namespace thrack
{
namespace channel_loops
{
static inline void tone (ChannelPath& p, FloatPair* q, const FloatPair* y, const StretchValues& st, int n) noexcept
{
    // States in locals for the stretch: the stores to q could otherwise alias them and keep them
    // in memory from sample to sample.
    Smile& smile = p.tone.smile;
    const PairedTone& terms = smile.pairedTerms();
    const bool lowCutOn = smile.lowCutOn, topOn = smile.topOn;
    PairedToneState s = p.tone.states;
    for (int j = 0; j < n; ++j)
    {
        if (! (st.amount[j] > 0.0001f))
            continue;
        q[j] = runToneChain (terms, s, lowCutOn, topOn, y[j]);
    }
    p.tone.states = s;
}

static inline void harmonics (ChannelPath& p, FloatPair* y, const FloatPair* q, const StretchValues& st, int n) noexcept
{
    Exciters& x = p.exciters;
    ExciterSections<PairedState> s;
    s.exciteHighPass = x.states.exciteHighPass;
    s.exciteBell = x.states.exciteBell;
    s.exciteLowPass = x.states.exciteLowPass;
    FloatPair dcIn = x.exciteDcIn, dcOut = x.exciteDcOut;
    const float dcPole = p.dcPole;
    for (int j = 0; j < n; ++j)
    {
        const float amount = st.amount[j];
        if (! (amount > 0.0001f))
            continue;
        y[j] = Exciters::harmonicsOf (x.terms, s, dcIn, dcOut, dcPole, q[j], amount);
    }
    x.states.exciteHighPass = s.exciteHighPass;
    x.states.exciteBell = s.exciteBell;
    x.states.exciteLowPass = s.exciteLowPass;
    x.exciteDcIn = dcIn;
    x.exciteDcOut = dcOut;
}

static inline void air (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    Exciters& x = p.exciters;
    ExciterSections<PairedState> s;
    s.airShelf = x.states.airShelf;
    s.airHighPass = x.states.airHighPass;
    s.airLowPass = x.states.airLowPass;
    FloatPair dcIn = x.airDcIn, dcOut = x.airDcOut;
    const float dcPole = p.dcPole;
    for (int j = 0; j < n; ++j)
    {
        const float airMix = st.air[j];
        if (! (airMix > 0.0001f))
            continue;
        y[j] = Exciters::airOf (x.terms, s, dcIn, dcOut, dcPole, y[j], airMix);
    }
    x.states.airShelf = s.airShelf;
    x.states.airHighPass = s.airHighPass;
    x.states.airLowPass = s.airLowPass;
    x.airDcIn = dcIn;
    x.airDcOut = dcOut;
}

static inline void splitAndGains (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    PairedState split = p.bands.state;
    const PairedBiquad& terms = p.bands.lowTerms;
    for (int j = 0; j < n; ++j)
        y[j] = BandSplit::apply (terms, split, y[j], st.active[j], st.highGain[j], st.lowGain[j]);
    p.bands.state = split;
}

// The whole stretch.
static inline void runStretch (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    if (st.anyTone)
    {
        FloatPair q[stretchCapacity];
        tone (p, q, y, st, n);
        harmonics (p, y, q, st, n);
    }

    if (st.anyAir)
        air (p, y, st, n);

    splitAndGains (p, y, st, n);
}

} // namespace channel_loops
} // namespace thrack
