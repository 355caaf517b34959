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

struct Smile
{
    Biquad pitchBell, dipBell, top, lowCut1, lowCut2;
    bool topOn = false;
    bool lowCutOn = false;
};

// Pure function of its arguments; amount 0..1, pitch in Hz.
Smile smileFor (int mode, float amount, float pitch, double sampleRate) noexcept;

// One channel's state of the five tone filters.
struct ToneState
{
    BiquadState pitchBell, dipBell, top, lowCut1, lowCut2;
};

// The tone chain for one sample: low cut (when on), pitch bell, dip bell, top (when on).
inline float runTone (const Smile& s, ToneState& st, float y) noexcept
{
    if (s.lowCutOn)
    {
        y = runBiquad (s.lowCut1, st.lowCut1, y);
        y = runBiquad (s.lowCut2, st.lowCut2, y);
    }
    y = runBiquad (s.pitchBell, st.pitchBell, y);
    y = runBiquad (s.dipBell, st.dipBell, y);
    if (s.topOn)
        y = runBiquad (s.top, st.top, y);
    return y;
}
} // namespace thrack
