#include "engine/Engine.h"

#include "engine/DenormalGuard.h"
#include "engine/OnePole.h"
#include "engine/fast/Builds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void Engine::setParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept
{
    // Hosts move a parameter now and then; most blocks bring the values of the block before.
    std::uint32_t raw[4];
    std::memcpy (&raw[0], &modeRaw, sizeof (float));
    std::memcpy (&raw[1], &amountRaw, sizeof (float));
    std::memcpy (&raw[2], &thrackRaw, sizeof (float));
    std::memcpy (&raw[3], &airRaw, sizeof (float));
    if (control.anyRawTaken && ((raw[0] ^ control.rawTaken[0]) | (raw[1] ^ control.rawTaken[1]) | (raw[2] ^ control.rawTaken[2]) | (raw[3] ^ control.rawTaken[3])) == 0)
        return;
    std::memcpy (control.rawTaken, raw, sizeof raw);
    control.anyRawTaken = true;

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
    control.thrackTarget = clampRaw (thrackRaw, -100.0f, 100.0f) * 0.01f;
    updateShape();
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
