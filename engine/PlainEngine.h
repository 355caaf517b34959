#pragma once

#include "engine/Engine.h"

// The engine in its plain form: every sample through the stages' own formulas one after the
// other, with no fast loop. Preparation, parameter intake, reset and the stage records are the
// engine's own (`engine`); only the block is run differently. The builds of the fast layer give
// the same output bit for bit (tests/engine/PlainEngineTest.cpp). Slow; for tests and measuring.
//
// Where the fast layer decides something once per stretch (Stretch.h: at most 16 samples, ending
// where the tone refresh may happen), so does this form, in the same stretches: the refresh at a
// stretch's first sample, the one-channel-at-a-time fades, and a stretch whose low band nobody
// uses moving the split's state on in one step (BandSplit::skip). In mono the second channel's
// filters run on silence, as the fast layer's second lanes do.

namespace thrack
{
struct PlainEngine
{
    Engine engine;

    // As Engine::prepare, with the pitch finder's plain correlation.
    void prepare (double fs);
    void setParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept
    {
        engine.setParameters (modeRaw, amountRaw, thrackRaw, airRaw);
    }
    void reset() noexcept { engine.reset(); }
    int latencySamples() const noexcept { return engine.latencySamples(); }

    // As Engine::process.
    void process (float* ch0, float* ch1, int numSamples) noexcept;

private:
    template <bool stereo>
    void stretch (float* ch0, float* ch1, int n, bool refreshDue) noexcept;
};
} // namespace thrack
