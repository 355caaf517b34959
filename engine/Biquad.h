#pragma once

#include "engine/Lanes.h"

// Second-order sections shared by every filter of the engine: coefficients already divided by a0,
// transposed direct form II with double-precision state, float in and float out.

namespace thrack
{
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// A section's state on lanes of doubles D: double for one channel, Pair (Lanes.h) for both
// channels of a stage side by side, channel c in lane c, the form the stages keep their states in.
template <typename D>
struct SectionState
{
    D s1 {}, s2 {};
};
using BiquadState = SectionState<double>;
using PairedState = SectionState<Pair>;

// Channel c of a pair of states, and back (the plain form works one channel at a time).
inline BiquadState laneOf (const PairedState& s, int c) noexcept { return { s.s1[c], s.s2[c] }; }
inline void setLane (PairedState& s, int c, const BiquadState& one) noexcept
{
    s.s1[c] = one.s1;
    s.s2[c] = one.s2;
}

// One sample of a section: y = b0 x + s1, and the state update with y substituted,
//   s1' = b1 x - a1 y + s2 = (c1 x + s2) - a1 s1,    s2' = b2 x - a2 y = c2 x - a2 s1,
// with c1 = b1 - a1 b0 and c2 = b2 - a2 b0 (SectionTerms), so that a state waits on one
// multiplication and one addition per sample instead of four steps. Written once for every lane
// type D of doubles: double (one channel), and the lanes of the fast layer (a pair: one section
// on both channels; fast/ChannelLoopsWide.h: two sections side by side), so every form rounds
// alike.
template <typename Section, typename State, typename D>
inline D stepSection (const Section& c, State& s, D x) noexcept
{
    const D y = c.b0 * x + s.s1;
    const D s1 = (c.c1 * x + s.s2) - c.a1 * s.s1;
    s.s2 = c.c2 * x - c.a2 * s.s1;
    s.s1 = s1;
    return y;
}

// The terms stepSection takes, on lanes D (the same values in every lane).
template <typename D>
struct SectionTermsOf
{
    D b0, a1, a2, c1, c2;
};
using SectionTerms = SectionTermsOf<double>;
using PairedBiquad = SectionTermsOf<Pair>; // a section's terms in both lanes

inline SectionTerms termsOf (const Biquad& c) noexcept
{
    return { c.b0, c.a1, c.a2, c.b1 - c.a1 * c.b0, c.b2 - c.a2 * c.b0 };
}

inline PairedBiquad pairedTermsOf (const Biquad& c) noexcept
{
    const SectionTerms t = termsOf (c);
    return { pairOf (t.b0, t.b0), pairOf (t.a1, t.a1), pairOf (t.a2, t.a2), pairOf (t.c1, t.c1), pairOf (t.c2, t.c2) };
}

// Two sections' terms side by side in four lanes, a's in lanes 0 and 1 and b's in 2 and 3: the form
// in which the AVX2 build's wide loops run two sections at once (fast/ChannelLoopsWide.h).
using SideBySideTerms = SectionTermsOf<Doubles4>;
inline void putSideBySide (SideBySideTerms& to, const PairedBiquad& a, const PairedBiquad& b) noexcept
{
    // Lane by lane in place (a four-double value is no register in a build without AVX).
    const auto join = [] (Doubles4& lanes, Pair x, Pair y) {
        lanes[0] = x[0];
        lanes[1] = x[1];
        lanes[2] = y[0];
        lanes[3] = y[1];
    };
    join (to.b0, a.b0, b.b0);
    join (to.a1, a.a1, b.a1);
    join (to.a2, a.a2, b.a2);
    join (to.c1, a.c1, b.c1);
    join (to.c2, a.c2, b.c2);
}

// Samples in and out of a section, float outside and double inside: one sample, or a pair of
// them (one per channel).
inline double toDoubles (float x) noexcept { return (double) x; }
inline Pair toDoubles (FloatPair x) noexcept { return widen (x); }
inline float toFloats (double x) noexcept { return (float) x; }
inline FloatPair toFloats (Pair x) noexcept { return narrow (x); }

// A section on a sample of floats F: double inside, float in and float out. With a section's
// coefficients (one channel; the terms taken per sample) or its terms (any lanes).
template <typename D, typename F>
inline F runSection (const SectionTermsOf<D>& c, SectionState<D>& s, F input) noexcept
{
    return toFloats (stepSection (c, s, toDoubles (input)));
}

inline float runSection (const Biquad& c, BiquadState& s, float input) noexcept
{
    return runSection (termsOf (c), s, input);
}

// One channel's sample.
inline float runBiquad (const Biquad& c, BiquadState& s, float input) noexcept { return runSection (c, s, input); }

// Audio-EQ cookbook designs (bilinear transform). f in Hz, fs the sample rate, gains in dB.
// Bell and high shelf: alpha = sin(w) / (2 Q).
Biquad designBell (double f, double q, double gainDb, double fs) noexcept;
Biquad designHighShelf (double f, double q, double gainDb, double fs) noexcept;
// High- and low-pass with an explicit divisor k: alpha = sin(w) / k (k = 1.41421356 is Q 0.7071).
Biquad designHighPass (double f, double k, double fs) noexcept;
Biquad designLowPass (double f, double k, double fs) noexcept;
} // namespace thrack
