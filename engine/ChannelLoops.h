#pragma once

// The stage loops of ChannelPath::run over one stretch: tone chain, harmonics, air, band split and
// gains, both channels side by side. Built twice, for the baseline instruction set
// (ChannelPath.cpp) and for AVX2 (ChannelLoopsAvx2.cpp); everything here has internal linkage, so
// neither build can stand in for the other at link time. Internal to the channel path.

#include "engine/ChannelPath.h"

namespace thrack
{
namespace channel_loops
{
static inline void tone (ChannelPath& p, FloatPair* q, const FloatPair* y, const StretchValues& st, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        if (! (st.amount[j] > 0.0001f))
            continue;
        FloatPair v = y[j];
        if (p.lowCutOn)
        {
            v = runPaired (p.lowCut1, p.lowCut1State, v);
            v = runPaired (p.lowCut2, p.lowCut2State, v);
        }
        v = runPaired (p.pitchBell, p.pitchBellState, v);
        v = runPaired (p.dipBell, p.dipBellState, v);
        if (p.topOn)
            v = runPaired (p.top, p.topState, v);
        q[j] = v;
    }
}

static inline void harmonics (ChannelPath& p, FloatPair* y, const FloatPair* q, const StretchValues& st, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        const float amount = st.amount[j];
        if (! (amount > 0.0001f))
            continue;
        FloatPair b = runPaired (p.exciteHighPass, p.exciteHighPassState, q[j]);
        b = runPaired (p.exciteBell, p.exciteBellState, b);
        b = runPaired (p.exciteLowPass, p.exciteLowPassState, b);
        const FloatPair m = clampLanes (4.0f * b, -1.5f, 1.5f);
        const FloatPair e = amount * (0.15f * m * m - 0.08f * m * m * m) * 0.25f;
        const FloatPair d = e - p.exciteDcIn + p.dcPole * p.exciteDcOut;
        p.exciteDcIn = e;
        p.exciteDcOut = d;
        y[j] = q[j] + d;
    }
}

static inline void air (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        const float airMix = st.air[j];
        if (! (airMix > 0.0001f))
            continue;
        const FloatPair x = y[j];
        const FloatPair s = runPaired (p.airShelf, p.airShelfState, x);
        FloatPair b = runPaired (p.airHighPass, p.airHighPassState, x);
        b = runPaired (p.airLowPass, p.airLowPassState, b);
        const FloatPair m = clampLanes (10.0f * b, -1.5f, 1.5f);
        const FloatPair e = (0.25f * m * m - 0.12f * m * m * m) / 10.0f;
        const FloatPair d = e - p.airDcIn + p.dcPole * p.airDcOut;
        p.airDcIn = e;
        p.airDcOut = d;
        y[j] = x + ((s - x) + d) * airMix;
    }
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

    for (int j = 0; j < n; ++j)
    {
        const FloatPair low = runPaired (p.split, p.splitState, y[j]);
        if (st.active[j])
            y[j] = (y[j] - low) * st.highGain[j] + low * st.lowGain[j];
    }
}

// The same, built for AVX2 (ChannelLoopsAvx2.cpp); only to be called where the processor has it.
void runStretchAvx2 (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept;
} // namespace channel_loops
} // namespace thrack
