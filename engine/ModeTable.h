#pragma once

#include "engine/Biquad.h"

// The five voicings: one tuning row per mode and the "smile" tone curve built from it.

namespace thrack
{
struct Spec
{
    float minHz, maxHz, startHz;
    float pitchDb, pitchQ;
    float dipHz, dipDb, dipQ;
    float topHz, topDb, topQ;
    bool topBell;
    float lowCutHz;
};

// Row of the given mode (index clamped to 0..4: Kick, Snare, Toms, Vox, Vox 2).
const Spec& spec (int mode) noexcept;

// The five sections of the tone curve, as designs (Biquad), terms or states: the tone chain's
// formula (runToneChain) takes any of them by these names.
template <typename C>
struct ToneSections
{
    C pitchBell, dipBell, top, lowCut1, lowCut2;
};
using PairedTone = ToneSections<PairedBiquad>;  // the terms, the same in both lanes
using ToneState = ToneSections<BiquadState>;    // one channel's states
using PairedToneState = ToneSections<PairedState>; // both channels' states, channel c in lane c

struct Smile : ToneSections<Biquad>
{
    bool topOn = false;
    bool lowCutOn = false;

    // The sections' terms in both lanes, as the fast layer runs them: from the designs, on first
    // use after they change (a curve the fast layer never runs never needs them).
    const PairedTone& pairedTerms() noexcept
    {
        if (! termsSet)
            setTerms();
        return terms;
    }
    void setTerms() noexcept;

    // Whether the tone stage's terms for the AVX2 build's wide loops (ToneStage::wide) are laid
    // out from this curve: false in every curve made anew, set where they are laid out.
    bool wideLaidOut = false;

private:
    PairedTone terms;
    bool termsSet = false;
};

// Pure function of its arguments; amount 0..1, pitch in Hz.
Smile smileFor (int mode, float amount, float pitch, double sampleRate) noexcept;

// The sections of the tone chain in the order a sample meets them, with their states: low cut
// (when on), pitch bell, dip bell, top (when on). visit (section, state) per section; sections
// and states of any of the forms above.
template <typename Sections, typename States, typename Visit>
inline void forEachToneSection (Sections& c, States& s, bool lowCutOn, bool topOn, Visit visit) noexcept
{
    if (lowCutOn)
    {
        visit (c.lowCut1, s.lowCut1);
        visit (c.lowCut2, s.lowCut2);
    }
    visit (c.pitchBell, s.pitchBell);
    visit (c.dipBell, s.dipBell);
    if (topOn)
        visit (c.top, s.top);
}

// The tone chain for one sample on lanes F (float: one channel; FloatPair: both): with the
// designs and one channel's states, or the terms and states of any lanes.
template <typename Sections, typename States, typename F>
inline F runToneChain (const Sections& c, States& s, bool lowCutOn, bool topOn, F y) noexcept
{
    forEachToneSection (c, s, lowCutOn, topOn, [&y] (const auto& section, auto& state) { y = runSection (section, state, y); });
    return y;
}

// One channel's tone chain for one sample.
inline float runTone (const Smile& s, ToneState& st, float y) noexcept { return runToneChain (s, st, s.lowCutOn, s.topOn, y); }

// Channel c of both channels' states, and back.
inline ToneState laneOf (const PairedToneState& s, int c) noexcept
{
    return { laneOf (s.pitchBell, c), laneOf (s.dipBell, c), laneOf (s.top, c), laneOf (s.lowCut1, c), laneOf (s.lowCut2, c) };
}
inline void setLane (PairedToneState& s, int c, const ToneState& one) noexcept
{
    forEachToneSection (s, one, true, true, [c] (PairedState& both, const BiquadState& lane) { setLane (both, c, lane); });
}
} // namespace thrack
