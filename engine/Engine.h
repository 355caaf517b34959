#pragma once

#include <cstdint>
#include <cstring>

#include "engine/BandSplit.h"
#include "engine/Detector.h"
#include "engine/Exciters.h"
#include "engine/LookAhead.h"
#include "engine/ModeTable.h"
#include "engine/PitchFinder.h"
#include "engine/ShapingGains.h"
#include "engine/Stretch.h"
#include "engine/ToneStage.h"
#include "family/InstructionSet.h"

// The transient-shaping engine: plain data owned by value by the processor, which drives it with
// prepare() / setParameters() / process(). Its state is held in one record per stage, in the order
// a sample meets them. A block runs in the fast loops of the build taken at prepare (Builds.h).

namespace thrack
{
// Parameter intake and the 30 ms glides of amount, air and the tracked pitch.
struct Control
{
    double sampleRate = 44100.0;
    int mode = 0;
    std::uint32_t refreshCounter = 0; // only its value modulo 16 matters; unsigned so it wraps safely
    float amountTarget = 0.0f, amountSmoothed = 0.0f;
    float airTarget = 0.0f, airSmoothed = 0.0f;
    float pitchSmoothed = 60.0f;
    float thrackTarget = 0.0f;
    float controlStep = 0.0f; // the 30 ms glide of amount, air and pitch
    // The raw values setParameters last took, bit for bit: the same four again change nothing.
    std::uint32_t rawTaken[4] = { 0, 0, 0, 0 };
    bool anyRawTaken = false;
};

struct Engine
{
    PitchFinder pitch; // finds the pitch the tone curve's bell follows
    Control control;
    Detector detector;   // peak window, envelopes, hits, held peak
    ShapingGains gains;  // the gain computer's smoothed gains of the two bands
    ThrackShape shape { 0.0f, 0.0f, 0.0f }; // what "thrack" makes of the gain computer, kept with its inputs
    LookAhead lookAhead; // the audio runs 2.5 ms behind the detector
    ToneStage tone;      // the mode's tone curve and its switching
    Exciters exciters;   // harmonics and air
    BandSplit split;     // the two bands the gains act on

    // Takes the row of "Kick" (mode 0) at once, so a fresh instance searches the Kick range.
    Engine() noexcept;

    // Prepares for a sample rate: coefficients, rings, reset of all signal state. Keeps the
    // parameter targets and the mode. Does not take parameters (call setParameters afterwards).
    void prepare (double fs);

    // Look-ahead D = lround(fs * 0.0025): the latency the processor reports.
    int latencySamples() const noexcept { return lookAhead.length; }

    // Parameter intake with the raw plain values of "mode", "amount", "thrack" and "air".
    // Hosts move a parameter now and then; most blocks bring the very values of the block before,
    // which change nothing.
    void setParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept
    {
        std::uint32_t raw[4];
        std::memcpy (&raw[0], &modeRaw, sizeof (float));
        std::memcpy (&raw[1], &amountRaw, sizeof (float));
        std::memcpy (&raw[2], &thrackRaw, sizeof (float));
        std::memcpy (&raw[3], &airRaw, sizeof (float));
        if (control.anyRawTaken
            && ((raw[0] ^ control.rawTaken[0]) | (raw[1] ^ control.rawTaken[1]) | (raw[2] ^ control.rawTaken[2]) | (raw[3] ^ control.rawTaken[3])) == 0)
            return;
        std::memcpy (control.rawTaken, raw, sizeof raw);
        control.anyRawTaken = true;
        takeParameters (modeRaw, amountRaw, thrackRaw, airRaw);
    }

    // Processes one block in place. ch1 == nullptr means mono (detect on and process ch0 only).
    // Sets flush-to-zero / denormals-are-zero for the duration of the call.
    void process (float* ch0, float* ch1, int numSamples) noexcept;

    // Every piece of signal state back to rest, as after preparation; coefficients, targets, mode
    // and the pitch found so far stay.
    void reset() noexcept;

    // The working values of a stretch (Stretch.h), kept from block to block: made ready once,
    // not for every block.
    StretchValues stretchValues;

    // The build of the fast loops every block runs in (Builds.h), taken at prepare.
    family::InstructionSet build = family::InstructionSet::baseline;

    // Which stages the last block ran, and so may have left a non-finite state in: the tone chain
    // with the harmonics, and the air stage (set by the block's run; both, unless it says less).
    struct StagesRun
    {
        bool toneRan = true, airRan = true;
    };
    StagesRun lastBlock;

private:
    friend struct PlainEngine; // runs the block in its plain form (PlainEngine.h)
    void resetSignalState() noexcept;
    void takeParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept;
    void updateShape() noexcept { shape = ThrackShape (control.thrackTarget, gains.levelFallSustain, gains.levelFall); }
    // A NaN or infinite input sample would stay in the envelopes and filter states for good and
    // leave the engine silent or non-finite from then on: checked once per block (Recovery.cpp).
    bool signalStateIsFinite() const noexcept;
    void recoverFromNonFinite() noexcept;
};
} // namespace thrack
