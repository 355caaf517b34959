#pragma once

// Second-order sections shared by every filter of the engine: coefficients already divided by a0,
// transposed direct form II with double-precision state, float in and float out.

namespace thrack
{
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;
};

// One sample of a section: y = b0 x + s1, and the state update with y substituted,
//   s1' = b1 x - a1 y + s2 = (c1 x + s2) - a1 s1,    s2' = b2 x - a2 y = c2 x - a2 s1,
// with c1 = b1 - a1 b0 and c2 = b2 - a2 b0 (SectionTerms), so that a state waits on one
// multiplication and one addition per sample instead of four steps. Written once for every lane
// type D of doubles: double (one channel), and the lanes of the fast layer (fast/Pairs.h: one
// section on both channels; fast/ChannelLoopsWide.h: two sections side by side), so every form
// rounds alike.
template <typename Section, typename State, typename D>
inline D stepSection (const Section& c, State& s, D x) noexcept
{
    const D y = c.b0 * x + s.s1;
    const D s1 = (c.c1 * x + s.s2) - c.a1 * s.s1;
    s.s2 = c.c2 * x - c.a2 * s.s1;
    s.s1 = s1;
    return y;
}

// The terms stepSection takes, from a section's coefficients.
struct SectionTerms
{
    double b0, a1, a2, c1, c2;
};

inline SectionTerms termsOf (const Biquad& c) noexcept
{
    return { c.b0, c.a1, c.a2, c.b1 - c.a1 * c.b0, c.b2 - c.a2 * c.b0 };
}

// One channel's sample: double inside, float in and float out.
inline float runBiquad (const Biquad& c, BiquadState& s, float input) noexcept
{
    return (float) stepSection (termsOf (c), s, (double) input);
}

// Audio-EQ cookbook designs (bilinear transform). f in Hz, fs the sample rate, gains in dB.
// Bell and high shelf: alpha = sin(w) / (2 Q).
Biquad designBell (double f, double q, double gainDb, double fs) noexcept;
Biquad designHighShelf (double f, double q, double gainDb, double fs) noexcept;
// High- and low-pass with an explicit divisor k: alpha = sin(w) / k (k = 1.41421356 is Q 0.7071).
Biquad designHighPass (double f, double k, double fs) noexcept;
Biquad designLowPass (double f, double k, double fs) noexcept;
} // namespace thrack
