#pragma once

// The channel path's stage loops with 256-bit registers, for the AVX2 build only
// (BuildAvx2.cpp): two biquad sections at once, each still on both channels. A register of
// four doubles holds section A on one sample (lanes 0 and 1, left and right) and section B on
// another (lanes 2 and 3). Every value goes through the same operations in the same order as in
// ChannelLoops.h, each section's output rounded to float before the next section takes it, so the
// sound is the same to the bit; only the scheduling differs. Internal to the channel path;
// everything here has internal linkage, so nothing built for AVX2 can stand in for a baseline
// function at link time.

#include "engine/fast/ChannelLoops.h"
#include "engine/fast/ChannelShapersWide.h"

#if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ < 12
 #error "the wide stage loops need __builtin_shufflevector (g++ 12 or later)"
#endif

namespace thrack
{
namespace channel_loops
{
namespace wide
{
typedef Doubles4 Quad;

static inline Quad join (Pair a, Pair b) noexcept { return __builtin_shufflevector (a, b, 0, 1, 2, 3); }
static inline Pair lowHalf (Quad v) noexcept { return __builtin_shufflevector (v, v, 0, 1); }
static inline Pair highHalf (Quad v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }

// Four floats in a 128-bit register: a pair of samples in the low half, for section A, and one
// in the high half, for section B (the lane layer's pair halves, Lanes.h).

// Two paired sections side by side: A's terms and states in the low half, B's in the high (the
// terms as the stages keep them laid out, Biquad.h's SideBySideTerms).
using QuadBiquad = SideBySideTerms;

struct QuadState
{
    Quad s1, s2;

    QuadState (const PairedState& a, const PairedState& b) noexcept : s1 (join (a.s1, b.s1)), s2 (join (a.s2, b.s2)) {}
    void split (PairedState& a, PairedState& b) const noexcept
    {
        a.s1 = lowHalf (s1);
        a.s2 = lowHalf (s2);
        b.s1 = highHalf (s1);
        b.s2 = highHalf (s2);
    }
};

// runPaired with the samples in the low half of a 128-bit register (the conversions as single
// instructions, straight from and to the register's halves).
static inline Floats4 runPair (const PairedBiquad& c, PairedState& s, Floats4 input) noexcept
{
    return narrowToLowPair (stepSection (c, s, widenLowPair (input)));
}

// runPaired on four lanes: the same arithmetic, lane by lane.
static inline Floats4 runQuad (const QuadBiquad& c, QuadState& s, Floats4 input) noexcept
{
    return narrowFour (stepSection (c, s, widenFour (input)));
}

// How many samples a section runs behind the one before it when the two share a register.
constexpr int cascadeLag = 4;
// The shortest stretch for the wide loops: a shorter one would spend most of a cascade with one
// section idle, and runs on the paired loops (runStretch).
constexpr int minimumStretch = 2 * cascadeLag;

// Sections A and B side by side over `count` steps, each on a run of samples of its own: A from
// xa[k] to ya[k], B from xb[k] to yb[k]. Where B takes what A gave, B runs cascadeLag samples
// behind, and its input comes through memory rather than from register to register: the whole
// register of one step would otherwise wait for the whole register of the step before
// (conversions, multiplication, addition) instead of only on each section's own state, and the
// lag lets that wait overlap several steps. The arrays may overlap as a cascade has them: each
// step reads its samples before it writes.
static inline void twoRuns (const QuadBiquad& c, PairedState& stateA, PairedState& stateB, const FloatPair* xa, FloatPair* ya, const FloatPair* xb,
                     FloatPair* yb, int count) noexcept
{
    QuadState s (stateA, stateB);
#pragma GCC unroll 4
    for (int k = 0; k < count; ++k)
    {
        const Floats4 v = runQuad (c, s, pairsInHalves (xa + k, xb + k));
        storeLowPair (ya + k, v);
        storeHighPair (yb + k, v);
    }
    s.split (stateA, stateB);
}

// One section alone on samples begin .. end - 1.
static inline void alone (const PairedBiquad& c, PairedState& state, const FloatPair* x, FloatPair* to, int begin, int end) noexcept
{
    PairedState s = state;
    for (int k = begin; k < end; ++k)
        storeLowPair (to + k, runPair (c, s, pairInLow (x + k)));
    state = s;
}

// Sections A and B on the same input over a stretch: out (k, v) takes A's output in the low half
// of v and B's in the high half.
template <class Out>
static inline void sideBySide (const QuadBiquad& c, PairedState& stateA, PairedState& stateB, const FloatPair* x, int n, Out out) noexcept
{
    QuadState s (stateA, stateB);
    for (int k = 0; k < n; ++k)
        out (k, runQuad (c, s, pairTwice (x + k)));
    s.split (stateA, stateB);
}

// Whether every sample of the stretch has v above 0.0001 (the stages' gate): all 16 values compared
// at once, those past n left out.
static_assert (stretchCapacity == 16, "allOn reads the 16 values of a stretch");
static inline bool allOn (const float* v, int n) noexcept
{
    const unsigned wanted = (1u << n) - 1u;
    return (lanesAbove16 (v, 0.0001f) & wanted) == wanted;
}

// The sections of the tone chain (two to five) and of the harmonics (high-pass, bell, low-pass) in
// the order they run, with their states; toneLast is the tone chain's last. Returns how many.
static inline int cascadeOf (ChannelPath& p, const PairedBiquad* (&c)[8], PairedState* (&s)[8], int& toneLast) noexcept
{
    int count = 0;
    const auto add = [&] (const PairedBiquad& section, PairedState& state) {
        c[count] = &section;
        s[count] = &state;
        ++count;
    };
    Smile& smile = p.tone.smile;
    forEachToneSection (smile.pairedTerms(), p.tone.states, smile.lowCutOn, smile.topOn, add);
    toneLast = count - 1;
    const ExciterSections<PairedBiquad>& terms = p.exciters.terms;
    ExciterSections<PairedState>& states = p.exciters.states;
    add (terms.exciteHighPass, states.exciteHighPass);
    add (terms.exciteBell, states.exciteBell);
    add (terms.exciteLowPass, states.exciteLowPass);
    return count;
}

// The cascade's terms as the tone stage keeps them laid out (ToneStage::wide): pairs i, i + 1 at
// i / 2, the hand-overs from pair i to pair i + 2 (sections i + 2, i + 1) at 4 + i / 2. Laid out
// here on first use after the curve changes.
static inline const QuadBiquad& widePair (const ChannelPath& p, int k) noexcept { return p.tone.wide[k]; }

static inline void prepareWide (ChannelPath& p) noexcept
{
    if (p.tone.smile.wideLaidOut)
        return;
    SideBySideTerms (&wide)[7] = p.tone.wide;
    const PairedBiquad* c[8];
    PairedState* s[8];
    int toneLast = 0;
    const int count = cascadeOf (p, c, s, toneLast);
    for (int i = 0; i + 1 < count; i += 2)
    {
        putSideBySide (wide[i / 2], *c[i], *c[i + 1]);
        if (i + 2 < count)
            putSideBySide (wide[4 + i / 2], *c[i + 2], *c[i + 1]);
    }
    p.tone.smile.wideLaidOut = true;
}

// Tone chain and harmonics for a stretch of n >= 2 cascadeLag samples in which every sample runs
// them. The sections of both (two to five of the tone chain, then the harmonics' high-pass, bell
// and low-pass) form one cascade, taken two at a time, the second of a pair cascadeLag samples
// behind the first. A pair's first section starts alone; its second section finishes side by side
// with the start of the next pair's first section, and only the last pair's finishes alone. q, the
// tone chain's output, is tapped where it falls: after a pair, or between its two sections.
static inline void toneAndHarmonics (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    prepareWide (p);
    const PairedBiquad* c[8];
    PairedState* s[8];
    int toneLast = 0;
    const int count = cascadeOf (p, c, s, toneLast);

    // Pair i, i + 1 reads `from`, leaves its first section's output in `mid` and its second's in
    // `to`; up to the tone chain's end the samples stay in q, past it in w.
    FloatPair q[stretchCapacity], w[stretchCapacity];
    const auto toOf = [&] (int i) { return i + 1 <= toneLast ? q : w; };
    const auto midOf = [&] (int i) { return i == toneLast ? q : toOf (i); };
    const int L = cascadeLag;
    const FloatPair* from = y;
    alone (*c[0], *s[0], from, midOf (0), 0, L);
    int i = 0;
    for (; i + 1 < count; i += 2)
    {
        FloatPair* const mid = midOf (i);
        FloatPair* const to = toOf (i);
        twoRuns (widePair (p, i / 2), *s[i], *s[i + 1], from + L, mid + L, mid, to, n - L);
        from = to;
        if (i + 2 < count) // the next section's first samples beside this pair's last ones
        {
            FloatPair* const nextMid = i + 3 < count ? midOf (i + 2) : w;
            twoRuns (widePair (p, 4 + i / 2), *s[i + 2], *s[i + 1], from, nextMid, mid + n - L, to + n - L, L);
        }
        else
            alone (*c[i + 1], *s[i + 1], mid, to, n - L, n);
    }
    if (i < count) // the harmonics' low-pass, left without a partner
        alone (*c[i], *s[i], from, w, L, n);
    shapeHarmonics (p, y, q, w, st, n);
}

// Air stage for a stretch in which every sample runs it: the shelf and the high-pass side by side
// on the same input, the low-pass, then the shaper, the DC blocker and the mix.
static inline void airAllOn (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    FloatPair shelved[stretchCapacity], band[stretchCapacity];
    ExciterSections<PairedState>& states = p.exciters.states;
    const PairedBiquad& lowPassTerms = p.exciters.terms.airLowPass;
    PairedState lowPass = states.airLowPass;
    sideBySide (p.exciters.airShelfAndHighPass, states.airShelf, states.airHighPass, y, n, [&] (int k, Floats4 v) {
        storeLowPair (shelved + k, v);
        storeLowPair (band + k, runPair (lowPassTerms, lowPass, highPairDown (v)));
    });
    states.airLowPass = lowPass;
    mixAir (p, y, shelved, band, st, n);
}

// Band split, then the gains of the two bands.
static inline void splitAndGainsWide (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    FloatPair low[stretchCapacity];
    alone (p.bands.lowTerms, p.bands.state, y, low, 0, n);
    if (st.anyActive)
        applyGains (y, low, st, n);
}

// runStretch with the wide loops where a whole stretch runs a stage, the loops of ChannelLoops.h
// elsewhere; for stretches of at least minimumStretch samples.
static inline void runStretchWide (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    if (st.anyTone)
    {
        if (allOn (st.amount, n))
            toneAndHarmonics (p, y, st, n);
        else
        {
            FloatPair q[stretchCapacity];
            tone (p, q, y, st, n);
            harmonics (p, y, q, st, n);
        }
    }
    if (st.anyAir)
    {
        if (allOn (st.air, n))
            airAllOn (p, y, st, n);
        else
            air (p, y, st, n);
    }
    splitAndGainsWide (p, y, st, n);
}
} // namespace wide
} // namespace channel_loops
} // namespace thrack
