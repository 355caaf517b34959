#pragma once

// The stage loops of ChannelPath over one stretch: tone chain, harmonics, air, band split and
// gains, both channels side by side. Built once per build (Builds.h), for the baseline instruction
// set and for AVX2; everything here has internal linkage. Internal to the channel path.

#include "engine/fast/ChannelPath.h"

namespace thrack
{
namespace channel_loops
{
static inline void tone (ChannelPath& p, FloatPair* q, const FloatPair* y, const StretchValues& st, int n) noexcept
{
    // States in locals for the stretch: the stores to q could otherwise alias them and keep them
    // in memory from sample to sample.
    PairedState lowCut1 = p.lowCut1State, lowCut2 = p.lowCut2State, pitchBell = p.pitchBellState, dipBell = p.dipBellState,
                top = p.topState;
    const bool lowCutOn = p.lowCutOn, topOn = p.topOn;
    for (int j = 0; j < n; ++j)
    {
        if (! (st.amount[j] > 0.0001f))
            continue;
        FloatPair v = y[j];
        if (lowCutOn)
        {
            v = runPaired (p.lowCut1, lowCut1, v);
            v = runPaired (p.lowCut2, lowCut2, v);
        }
        v = runPaired (p.pitchBell, pitchBell, v);
        v = runPaired (p.dipBell, dipBell, v);
        if (topOn)
            v = runPaired (p.top, top, v);
        q[j] = v;
    }
    p.lowCut1State = lowCut1;
    p.lowCut2State = lowCut2;
    p.pitchBellState = pitchBell;
    p.dipBellState = dipBell;
    p.topState = top;
}

static inline void harmonics (ChannelPath& p, FloatPair* y, const FloatPair* q, const StretchValues& st, int n) noexcept
{
    PairedState highPass = p.exciteHighPassState, bell = p.exciteBellState, lowPass = p.exciteLowPassState;
    FloatPair dcIn = p.exciteDcIn, dcOut = p.exciteDcOut;
    const float dcPole = p.dcPole;
    for (int j = 0; j < n; ++j)
    {
        const float amount = st.amount[j];
        if (! (amount > 0.0001f))
            continue;
        FloatPair b = runPaired (p.exciteHighPass, highPass, q[j]);
        b = runPaired (p.exciteBell, bell, b);
        b = runPaired (p.exciteLowPass, lowPass, b);
        const FloatPair d = Exciters::blockDc (Exciters::harmonicsShape (b, amount), dcIn, dcOut, dcPole);
        y[j] = q[j] + d;
    }
    p.exciteHighPassState = highPass;
    p.exciteBellState = bell;
    p.exciteLowPassState = lowPass;
    p.exciteDcIn = dcIn;
    p.exciteDcOut = dcOut;
}

static inline void air (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    PairedState shelf = p.airShelfState, highPass = p.airHighPassState, lowPass = p.airLowPassState;
    FloatPair dcIn = p.airDcIn, dcOut = p.airDcOut;
    const float dcPole = p.dcPole;
    for (int j = 0; j < n; ++j)
    {
        const float airMix = st.air[j];
        if (! (airMix > 0.0001f))
            continue;
        const FloatPair x = y[j];
        const FloatPair s = runPaired (p.airShelf, shelf, x);
        FloatPair b = runPaired (p.airHighPass, highPass, x);
        b = runPaired (p.airLowPass, lowPass, b);
        const FloatPair d = Exciters::blockDc (Exciters::airShape (b), dcIn, dcOut, dcPole);
        y[j] = Exciters::mixAir (x, s, d, airMix);
    }
    p.airShelfState = shelf;
    p.airHighPassState = highPass;
    p.airLowPassState = lowPass;
    p.airDcIn = dcIn;
    p.airDcOut = dcOut;
}

static inline void splitAndGains (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    PairedState split = p.splitState;
    for (int j = 0; j < n; ++j)
    {
        const FloatPair low = runPaired (p.split, split, y[j]);
        if (st.active[j])
            y[j] = (y[j] - low) * st.highGain[j] + low * st.lowGain[j];
    }
    p.splitState = split;
}

// The whole stretch; the stages' states must already be in paired form.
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
