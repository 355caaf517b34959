#pragma once

// The loops of the I/O stage's gain ramps: every sample of a channel by one gain, or by the gain
// of its own position in the ramp, and those gains. Built twice, like the weighing and meter
// loops: here for the baseline instruction set (IoStage.cpp; four samples per step on the
// family's lanes, Lanes.h), and in GainAvx2.cpp for processors with AVX2, eight samples per step.
// One multiplication per sample and one addition per step either way, so the same samples.
// Internal to the I/O stage.

#include "family/Lanes.h"

namespace family
{
namespace gain_loop
{
// Lanes of F samples per step, the rest one at a time.
template <typename F>
inline void scaleLanes (float* d, float gain, int n) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    const F g = splat<F> (gain);
    int i = 0;
    for (; i + width <= n; i += width)
        storeLanes (d + i, loadLanes<F> (d + i) * g);
    for (; i < n; ++i)
        d[i] *= gain;
}

template <typename F>
inline void scaleByLanes (float* d, const float* gains, int n) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    int i = 0;
    for (; i + width <= n; i += width)
        storeLanes (d + i, loadLanes<F> (d + i) * loadLanes<F> (gains + i));
    for (; i < n; ++i)
        d[i] *= gains[i];
}

static inline void scale (float* d, float gain, int n) noexcept { scaleLanes<Floats4> (d, gain, n); }
static inline void scaleBy (float* d, const float* gains, int n) noexcept { scaleByLanes<Floats4> (d, gains, n); }

// The gains of the m samples of a ramp from gain on, one step of increment after each sample (one
// chain of additions, as AudioBuffer::applyGainRamp takes them); returns the gain after the last.
// Written out eight steps at a time to spare the loop's own counting; the compiler gathers the
// stores into vectors.
static inline float fillRamp (float* gains, int m, float gain, float increment) noexcept
{
    int i = 0;
    for (; i + 8 <= m; i += 8)
        for (int k = 0; k < 8; ++k)
        {
            gains[i + k] = gain;
            gain += increment;
        }
    for (; i < m; ++i)
    {
        gains[i] = gain;
        gain += increment;
    }
    return gain;
}

// The same results, from the AVX2 build (GainAvx2.cpp); only to be called where the processor
// has it.
void scaleAvx2 (float* d, float gain, int n) noexcept;
void scaleByAvx2 (float* d, const float* gains, int n) noexcept;
float fillRampAvx2 (float* gains, int m, float gain, float increment) noexcept;
} // namespace gain_loop
} // namespace family
