#pragma once

// The block is worked through in stretches of at most 16 samples, each starting where the tone
// refresh may happen. In the fast layer (fast/BlockRun.h) the detector runs first over the whole
// stretch and leaves, per sample, what the channels need; then both channels run through the
// look-ahead, the tone and exciter stages, the band split and the gains side by side. The working
// values of a stretch are a record of the engine's (Engine::stretchValues), kept from block to
// block; the fast layer fills and reads them.

namespace thrack
{
constexpr int stretchCapacity = 16;

struct StretchValues
{
    // What the channels take from the detector.
    float highGain[stretchCapacity];
    float lowGain[stretchCapacity];
    float amount[stretchCapacity];
    float air[stretchCapacity];
    bool active[stretchCapacity];

    // The gain computer's working values. Its logarithms and powers have no dependence from
    // sample to sample, so they run over the whole stretch, four samples at a time; the steps
    // that carry state (envelopes, hit tracking, smoothing) run one sample at a time around them.
    float peak[stretchCapacity], fast[stretchCapacity], slow[stretchCapacity], held[stretchCapacity];
    float riseRatio[stretchCapacity], riseLog[stretchCapacity];
    float levelRatio[stretchCapacity], levelLog[stretchCapacity], levelArg[stretchCapacity], levelTarget[stretchCapacity];
    float r[stretchCapacity], peakOfHit[stretchCapacity], below[stretchCapacity], belowLog[stretchCapacity];
    float shapeArg[stretchCapacity], shapeTarget[stretchCapacity];
    bool hit[stretchCapacity], slowOk[stretchCapacity];

    // Whether any sample of the stretch runs the tone and harmonics, or the air stage, or has
    // its gains applied.
    bool anyTone = false, anyAir = false, anyActive = false;

    StretchValues() noexcept { clearLanes(); }

    // Lanes past the end of a short stretch are computed too: keep them ordinary numbers.
    void clearLanes() noexcept
    {
        for (int j = 0; j < stretchCapacity; ++j)
        {
            peak[j] = fast[j] = slow[j] = held[j] = peakOfHit[j] = 1.0f;
            highGain[j] = lowGain[j] = 1.0f;
            amount[j] = air[j] = r[j] = 0.0f;
            slowOk[j] = hit[j] = active[j] = false;
        }
    }
};
} // namespace thrack
