#include "engine/Biquad.h"

#include "engine/OnePole.h"

#include <cmath>

namespace thrack
{
namespace
{
// Scaling so that a0 becomes 1 spares runBiquad a division per sample.
Biquad normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    Biquad q;
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = a1 / a0;
    q.a2 = a2 / a0;
    return q;
}
} // namespace

Biquad designBell (double f, double q, double gainDb, double fs) noexcept
{
    const double w = twoPi * f / fs;
    const double cw = std::cos (w), sw = std::sin (w);
    // Numerator and denominator each supply half the decibels: +6 dB gives A = 1.413, and A * A =
    // 1.995 at f.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double alpha = sw / (2.0 * q);
    return normalise (1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
}

// Gain is 1 at 0 Hz and A * A at fs / 2.
Biquad designHighShelf (double f, double q, double gainDb, double fs) noexcept
{
    const double w = twoPi * f / fs;
    const double cw = std::cos (w), sw = std::sin (w);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double alpha = sw / (2.0 * q);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalise (A * ((A + 1.0) + (A - 1.0) * cw + k),
                      -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
                      A * ((A + 1.0) + (A - 1.0) * cw - k),
                      (A + 1.0) - (A - 1.0) * cw + k,
                      2.0 * ((A - 1.0) - (A + 1.0) * cw),
                      (A + 1.0) - (A - 1.0) * cw - k);
}

Biquad designHighPass (double f, double k, double fs) noexcept
{
    const double w = twoPi * f / fs;
    const double cw = std::cos (w), sw = std::sin (w);
    const double alpha = sw / k;
    // The b terms sum to zero, which blocks DC.
    return normalise ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

Biquad designLowPass (double f, double k, double fs) noexcept
{
    const double w = twoPi * f / fs;
    const double cw = std::cos (w), sw = std::sin (w);
    const double alpha = sw / k;
    // Both coefficient sums equal 2 - 2 cw, giving unity gain at DC.
    return normalise ((1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}
} // namespace thrack
