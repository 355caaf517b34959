#include "engine/Exciters.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace
{
constexpr double butterworthK = 1.41421356;

inline float clampDrive (float m) noexcept { return std::clamp (m, -1.5f, 1.5f); }
} // namespace

void Exciters::design (double sampleRate) noexcept
{
    // Every fixed filter is held below 0.45 fs: at low sample rates (8 kHz, 11.025 kHz) the
    // 5 kHz and 7.5 kHz low-passes and the 3.5 kHz high-pass would otherwise sit above Nyquist,
    // where the bilinear designs turn unstable. From 44.1 kHz up the ceiling changes nothing.
    const double ceiling = 0.45 * sampleRate;
    auto held = [ceiling] (double f) { return std::min (ceiling, f); };

    exciteHighPass = designHighPass (held (200.0), butterworthK, sampleRate);
    exciteBell = designBell (held (3000.0), 0.9, 3.0, sampleRate);
    exciteLowPass = designLowPass (held (5000.0), butterworthK, sampleRate);

    airShelf = designHighShelf (held (3500.0), 0.5, 4.5, sampleRate);
    airHighPass = designHighPass (held (3500.0), butterworthK, sampleRate);
    airLowPass = designLowPass (held (7500.0), butterworthK, sampleRate);

    // First-order DC blocker at about 8 Hz.
    dcPole = std::exp (-50.265484f / (float) sampleRate);
}

void Exciters::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        exciteHighPassState[ch] = {};
        exciteBellState[ch] = {};
        exciteLowPassState[ch] = {};
        airShelfState[ch] = {};
        airHighPassState[ch] = {};
        airLowPassState[ch] = {};
        exciteDcIn[ch] = exciteDcOut[ch] = 0.0f;
        airDcIn[ch] = airDcOut[ch] = 0.0f;
    }
}

float Exciters::harmonics (int ch, float q, float amount) noexcept
{
    // The band between 200 Hz and 5 kHz, lifted around 3 kHz.
    float b = runBiquad (exciteHighPass, exciteHighPassState[ch], q);
    b = runBiquad (exciteBell, exciteBellState[ch], b);
    b = runBiquad (exciteLowPass, exciteLowPassState[ch], b);

    // Square term for the second harmonic, cube term for the third.
    const float m = clampDrive (4.0f * b);
    const float e = amount * (0.15f * m * m - 0.08f * m * m * m) * 0.25f;

    // The square term brings a DC offset along; take it out again.
    const float d = e - exciteDcIn[ch] + dcPole * exciteDcOut[ch];
    exciteDcIn[ch] = e;
    exciteDcOut[ch] = d;
    return q + d;
}

float Exciters::air (int ch, float p, float airMix) noexcept
{
    const float s = runBiquad (airShelf, airShelfState[ch], p);

    // The exciter band is taken from the dry sample, not from the shelved one.
    float b = runBiquad (airHighPass, airHighPassState[ch], p);
    b = runBiquad (airLowPass, airLowPassState[ch], b);

    const float m = clampDrive (10.0f * b);
    const float e = (0.25f * m * m - 0.12f * m * m * m) / 10.0f;

    const float d = e - airDcIn[ch] + dcPole * airDcOut[ch];
    airDcIn[ch] = e;
    airDcOut[ch] = d;
    return p + ((s - p) + d) * airMix;
}
} // namespace thrack
