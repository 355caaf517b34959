#pragma once

#include "engine/BandSplit.h"
#include "engine/LookAhead.h"
#include "engine/Exciters.h"
#include "engine/fast/Pairs.h"
#include "engine/fast/Stretch.h"
#include "engine/ToneStage.h"
#include "family/InstructionSet.h"

// The per-channel path of a stretch, both channels side by side: tone chain, harmonics, air, band
// split and the gains of the two bands. Every filter and DC-blocker state of both channels is held
// in paired form for the block. The band split is always in use; the tone chain, the harmonics and
// the air stage are brought into paired form the first time a block needs them, and handed back
// at its end.

namespace thrack
{
struct ChannelPath
{
    ToneStage& tone;
    Exciters& exciters;
    BandSplit& bands;
    const bool stereo;

    PairedBiquad split;
    PairedState splitState;
    const float dcPole;

    bool toneReady = false, harmonicsReady = false, airReady = false;

    PairedBiquad lowCut1, lowCut2, pitchBell, dipBell, top;
    bool lowCutOn = false, topOn = false;
    PairedState lowCut1State, lowCut2State, pitchBellState, dipBellState, topState;

    PairedBiquad exciteHighPass, exciteBell, exciteLowPass;
    PairedState exciteHighPassState, exciteBellState, exciteLowPassState;
    FloatPair exciteDcIn, exciteDcOut;

    PairedBiquad airShelf, airHighPass, airLowPass;
    PairedState airShelfState, airHighPassState, airLowPassState;
    FloatPair airDcIn, airDcOut;

    // The coefficients of sections paired side by side for the AVX2 build's wide loops, laid out
    // and filled there (ChannelLoopsWide.h) on first use after any section above changes.
    alignas (32) double wideSections[9][5][4];
    bool wideSectionsReady = false;

    ChannelPath (ToneStage& toneStage, Exciters& exciterStages, BandSplit& bandSplit, bool isStereo) noexcept
        : tone (toneStage), exciters (exciterStages), bands (bandSplit), stereo (isStereo), split (bandSplit.low),
          splitState (bandSplit.state[0], bandSplit.state[1]), dcPole (exciterStages.dcPole)
    {
    }

    ChannelPath (const ChannelPath&) = delete;
    ChannelPath& operator= (const ChannelPath&) = delete;

    // Hands the tone states back to the record (before a refresh, which may copy or clear them).
    void releaseTone() noexcept;
    // Hands every state back to the record.
    void release() noexcept;
    // Takes the split's state back from the record after the record's own path ran.
    void reacquire() noexcept { splitState = PairedState (bands.state[0], bands.state[1]); }

    // Tone chain, harmonics, air, band split and gains for a stretch of both channels: the same
    // steps as runTone, Exciters::harmonics, Exciters::air and runBiquad one channel at a time.
    // Each stage runs over the whole stretch before the next: a stage's filters depend only on its
    // own earlier samples, so the CPU overlaps consecutive samples of a stage instead of waiting
    // for one sample to pass the whole chain.
    // The stage loops are built once per build (Builds.h); this runs them in the build given.
    void run (FloatPair* y, const StretchValues& st, int n, family::InstructionSet build) noexcept;

    // Brings the states the stretch's stages need into paired form (run does this first).
    void prepareFor (const StretchValues& st) noexcept;

    // A stretch of n samples whose low band nobody uses (gains at rest, tone and air off): the
    // split's state moves on in one step (BandSplit::skip).
    void skipSplit (const float* x0, const float* x1, int n) noexcept; // inline, below

private:
    void setSmile (const Smile& s) noexcept;
    void prepareTone() noexcept;
    void prepareHarmonics() noexcept;
    void prepareAir() noexcept;
};

inline void ChannelPath::skipSplit (const float* x0, const float* x1, int n) noexcept
{
    static_assert (stretchCapacity == 16, "BandSplit's one-step skip is laid out for stretches of up to 16 samples");
    bands.skip (splitState.s1, splitState.s2, n, [=] (int j) { return pairOf ((double) x0[j], x1 != nullptr ? (double) x1[j] : 0.0); });
}

// The channels of one stretch one at a time, with the records' own states: the path while a mode
// change crossfades two tone curves, or the chain fades out or in. Look-ahead from `write` on.
template <bool stereo>
void runChannelsOneByOne (ToneStage& tone, Exciters& exciters, BandSplit& bands, LookAhead& lookAhead, float* ch0, float* ch1, int n,
                          std::uint32_t write, const StretchValues& st) noexcept;
} // namespace thrack
