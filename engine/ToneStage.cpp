#include "engine/ToneStage.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
void ToneStage::reset (int mode, float amount, float pitch, double fs) noexcept
{
    states = fadeTone = PairedToneState {};
    fadeLength = std::max (1, (int) std::lround (fs * 0.005));
    fadeLeft = 0;
    modeChanged = false;
    on = amount > 0.0001f;
    fadeToDry = false;

    smile = smileFor (mode, amount, pitch, fs);
    designPending = false;
    smileAmount = amount;
    smilePitch = pitch;
    smileDirty = false;
}

void ToneStage::refresh (int mode, float amount, float pitch, double fs) noexcept
{
    // A voicing change that comes while the last one is still crossfading waits for that fade to
    // end (5 ms at most): the curve fading out is never dropped half way.
    if (modeChanged && fadeLeft > 0)
        return;
    if (! on && fadeLeft == 0 && ! modeChanged)
    {
        // Nobody hears the curve: designed when it is needed (designNow). Without a mode change
        // the low cut stays as it was, so none of its states are cleared here.
        pending = { mode, amount, pitch, fs };
        designPending = true;
        smileAmount = amount;
        smilePitch = pitch;
        smileDirty = false;
        return;
    }
    designNow();
    const bool lowCutWasOn = smile.lowCutOn;
    if (modeChanged)
    {
        fadeSmile = smile;
        fadeTone = states;
        fadeLeft = fadeLength;
        fadeToDry = false;
        modeChanged = false;
    }
    smile = smileFor (mode, amount, pitch, fs);
    if (smile.lowCutOn && ! lowCutWasOn)
    {
        // The low cut comes in with a mode change: its states were left from whenever it last ran
        // and would kick the output; starting from rest keeps it continuous.
        states.lowCut1 = states.lowCut2 = PairedState {};
    }
    smileAmount = amount;
    smilePitch = pitch;
    smileDirty = false;
}

void ToneStage::followSwitch (float amount) noexcept
{
    // A switch that comes while a fade runs waits for it to end (5 ms at most): the sound fading
    // out is never dropped half way.
    if ((amount > 0.0001f) == on || fadeLeft > 0)
        return;

    on = ! on;
    if (on)
    {
        // Back in: from rest, fading in from the dry signal (the plain set passes it through).
        designNow();
        states = PairedToneState {};
        fadeSmile = Smile {};
        fadeToDry = false;
    }
    else
    {
        fadeSmile = smile;
        fadeTone = states;
        fadeToDry = true;
    }
    fadeLeft = fadeLength;
}

float ToneStage::sample (int ch, float y, float amount, Exciters& exciters) noexcept
{
    ToneState st = laneOf (states, ch), fst = laneOf (fadeTone, ch);
    const float out = step (smile, fadeSmile, st, fst, y, [&] (float t) { return exciters.harmonics (ch, t, amount); });
    setLane (states, ch, st);
    setLane (fadeTone, ch, fst);
    return out;
}

double ToneStage::stateSum() const noexcept
{
    // One sum per state record, both channels in the lanes, added in pairs so that the additions
    // overlap.
    const auto of = [] (const PairedToneState& t) {
        const auto v = ((t.pitchBell.s1 + t.pitchBell.s2) + (t.dipBell.s1 + t.dipBell.s2)) + ((t.top.s1 + t.top.s2) + (t.lowCut1.s1 + t.lowCut1.s2))
                       + (t.lowCut2.s1 + t.lowCut2.s2);
        return v[0] + v[1];
    };
    return of (states) + of (fadeTone);
}
} // namespace thrack
