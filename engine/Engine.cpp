#include "engine/Engine.h"

#include "engine/DenormalGuard.h"
#include "engine/OnePole.h"
#include "engine/fast/Builds.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace
{
// Clamps to lo..hi; anything that is not a number counts as 0.
float clampRaw (float v, float lo, float hi) noexcept
{
    if (v >= lo && v <= hi)
        return v;
    if (v > hi)
        return hi;
    if (v < lo)
        return lo;
    return 0.0f;
}
} // namespace

Engine::Engine() noexcept
{
    pitch.setMode (spec (0));
    control.pitchSmoothed = pitch.pitchHz;
}

void Engine::prepare (double fs)
{
    // A rate a host could never run at would size the rings from garbage; keep the last one.
    if (! (fs > 0.0 && std::isfinite (fs)))
        fs = control.sampleRate;

    build = family::preparedInstructionSet();
    control.sampleRate = fs;
    pitch.sampleRate = fs;
    pitch.prepare (fs);
    pitch.correlateLags = entriesOf (build).correlate;
    exciters.design (fs);
    detector.prepare (fs);
    lookAhead.prepare (fs);
    gains.prepare (fs);
    updateShape();
    control.controlStep = 1.0f - onePole (0.03f, fs);
    split.prepare (fs);

    resetSignalState();
}

void Engine::resetSignalState() noexcept
{
    // Every piece of signal state; targets and mode stay.
    control.amountSmoothed = control.amountTarget;
    control.airSmoothed = control.airTarget;
    control.pitchSmoothed = pitch.pitchHz;
    exciters.reset();
    split.clear();
    lookAhead.write = 0;
    gains.rest();
    detector.clearEnvelopes();
    detector.window.clear (false);
    tone.reset (control.mode, control.amountSmoothed, control.pitchSmoothed, control.sampleRate);
    stretchValues = StretchValues();
}

void Engine::reset() noexcept
{
    // The look-ahead and the peak window hold past samples too.
    lookAhead.clear();
    detector.window.clear (true);
    pitch.clearSignal();
    resetSignalState();
}

void Engine::takeParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept
{
    const int m = (int) (clampRaw (modeRaw, 0.0f, 4.0f) + 0.5f);
    if (m != control.mode)
    {
        control.mode = m;
        pitch.setMode (spec (m));
        control.pitchSmoothed = pitch.pitchHz; // a new voicing jumps to its start pitch
        tone.smileDirty = true;
        tone.modeChanged = true;
    }

    control.airTarget = airRaw > 0.5f ? 1.0f : 0.0f;
    control.amountTarget = clampRaw (amountRaw, 0.0f, 100.0f) * 0.01f;
    const float t = clampRaw (thrackRaw, -100.0f, 100.0f) * 0.01f;
    if (t != control.thrackTarget) // 0 and -0 make the same shape
    {
        control.thrackTarget = t;
        updateShape();
    }
}

void Engine::process (float* ch0, float* ch1, int numSamples) noexcept
{
    if (ch0 == nullptr || numSamples < 1 || detector.window.values.empty())
        return;

    DenormalGuard guard;
    entriesOf (build).runBlock (*this, ch0, ch1, numSamples);

    if (! signalStateIsFinite())
        recoverFromNonFinite();
}
} // namespace thrack
