#pragma once

#include "engine/BandSplit.h"
#include "engine/LookAhead.h"
#include "engine/Exciters.h"
#include "engine/fast/Pairs.h"
#include "engine/Stretch.h"
#include "engine/ToneStage.h"
#include "family/InstructionSet.h"

// The per-channel path of a stretch, both channels side by side: tone chain, harmonics, air, band
// split and the gains of the two bands. The stages keep their filter states and terms in the form
// these loops run (both channels in the lanes of a pair; Biquad.h), so the loops work on the
// records themselves. In mono the second lanes run on silence.

namespace thrack
{
struct ChannelPath
{
    ToneStage& tone;
    Exciters& exciters;
    BandSplit& bands;
    const float dcPole;

    ChannelPath (ToneStage& toneStage, Exciters& exciterStages, BandSplit& bandSplit) noexcept
        : tone (toneStage), exciters (exciterStages), bands (bandSplit), dcPole (exciterStages.dcPole)
    {
    }

    ChannelPath (const ChannelPath&) = delete;
    ChannelPath& operator= (const ChannelPath&) = delete;

    // Tone chain, harmonics, air, band split and gains for a stretch of both channels: the same
    // formulas as ToneStage::step, Exciters::harmonicsOf and airOf and BandSplit::apply, a stage at
    // a time. Each stage runs over the whole stretch before the next: a stage's filters depend
    // only on its own earlier samples, so the CPU overlaps consecutive samples of a stage instead
    // of waiting for one sample to pass the whole chain.
    // The stage loops are built once per build (Builds.h); this runs them in the build given.
    void run (FloatPair* y, const StretchValues& st, int n, family::InstructionSet build) noexcept;

    // A stretch of n samples whose low band nobody uses (gains at rest, tone and air off): the
    // split's state moves on in one step (BandSplit::skip).
    void skipSplit (const float* x0, const float* x1, int n) noexcept; // inline, below
};

inline void ChannelPath::skipSplit (const float* x0, const float* x1, int n) noexcept
{
    static_assert (stretchCapacity == 16, "BandSplit's one-step skip is laid out for stretches of up to 16 samples");
#if defined(__AVX2__)
    // Both channels' rows in one register of four doubles, in a PairedState's own layout.
    static_assert (sizeof (PairedState) == sizeof (Doubles4), "a PairedState is s1 and s2 of both channels, one after the other");
    Doubles4 s;
    __builtin_memcpy (&s, (const void*) &bands.state, sizeof s);
    s = bands.skip (s, n, [=] (int j) {
        const double left = (double) x0[j], right = x1 != nullptr ? (double) x1[j] : 0.0;
        return Doubles4 { left, right, left, right };
    });
    __builtin_memcpy ((void*) &bands.state, &s, sizeof s);
#else
    // Both channels' rows as two pairs (a register holds two doubles).
    const BandSplit::RowPairs rows = bands.skip (BandSplit::RowPairs { bands.state.s1, bands.state.s2 }, n, [=] (int j) {
        const Pair x = pairOf ((double) x0[j], x1 != nullptr ? (double) x1[j] : 0.0);
        return BandSplit::RowPairs { x, x };
    });
    bands.state = { rows.first, rows.second };
#endif
}

// One stretch of both channels side by side, sample by sample through the stages' own steps: the
// path while a mode change crossfades two tone curves, or the chain fades out or in. Look-ahead
// from `write` on; ch1 null for mono.
void runChannelsWithFades (ToneStage& tone, Exciters& exciters, BandSplit& bands, LookAhead& lookAhead, float* ch0, float* ch1, int n,
                           std::uint32_t write, const StretchValues& st) noexcept;
} // namespace thrack
