#include "engine/Exciters.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace
{
constexpr double butterworthK = 1.41421356;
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

    return q + blockDc (harmonicsShape (b, amount), exciteDcIn[ch], exciteDcOut[ch], dcPole);
}

float Exciters::air (int ch, float p, float airMix) noexcept
{
    const float s = runBiquad (airShelf, airShelfState[ch], p);

    // The exciter band is taken from the dry sample, not from the shelved one.
    float b = runBiquad (airHighPass, airHighPassState[ch], p);
    b = runBiquad (airLowPass, airLowPassState[ch], b);

    return mixAir (p, s, blockDc (airShape (b), airDcIn[ch], airDcOut[ch], dcPole), airMix);
}
} // namespace thrack
