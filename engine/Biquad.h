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

inline float runBiquad (const Biquad& c, BiquadState& s, float input) noexcept
{
    const double x = (double) input;
    const double y = c.b0 * x + s.s1;
    s.s1 = c.b1 * x - c.a1 * y + s.s2;
    s.s2 = c.b2 * x - c.a2 * y;
    return (float) y;
}

// Audio-EQ cookbook designs (bilinear transform). f in Hz, fs the sample rate, gains in dB.
// Bell and high shelf: alpha = sin(w) / (2 Q).
Biquad designBell (double f, double q, double gainDb, double fs) noexcept;
Biquad designHighShelf (double f, double q, double gainDb, double fs) noexcept;
// High- and low-pass with an explicit divisor k: alpha = sin(w) / k (k = 1.41421356 is Q 0.7071).
Biquad designHighPass (double f, double k, double fs) noexcept;
Biquad designLowPass (double f, double k, double fs) noexcept;
} // namespace thrack
