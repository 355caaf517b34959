#pragma once

#include "engine/Biquad.h"

// The harmonics stage (driven by "amount") and the air stage (driven by "air"): fixed filters
// designed at preparation, a polynomial waveshaper and a DC blocker per channel.

namespace thrack
{
struct Exciters
{
    Biquad exciteHighPass, exciteBell, exciteLowPass;
    Biquad airShelf, airHighPass, airLowPass;
    float dcPole = 0.0f;

    BiquadState exciteHighPassState[2], exciteBellState[2], exciteLowPassState[2];
    BiquadState airShelfState[2], airHighPassState[2], airLowPassState[2];
    float exciteDcIn[2] {}, exciteDcOut[2] {}, airDcIn[2] {}, airDcOut[2] {};

    // Designs the fixed filters and the DC-blocker pole for fs.
    void design (double sampleRate) noexcept;
    // Zeroes every filter and DC-blocker state.
    void reset() noexcept;

    // Sample q of channel ch (0 or 1) after the tone chain; amount is the smoothed amount 0..1.
    float harmonics (int ch, float q, float amount) noexcept;
    // Sample p of channel ch; airMix is the smoothed air value 0..1.
    float air (int ch, float p, float airMix) noexcept;
};
} // namespace thrack
