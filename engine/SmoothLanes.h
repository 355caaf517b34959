#pragma once

// The gain computer's four one-pole smoothers side by side in one register of four floats, lanes
// { shapeHigh, levelHigh, shapeLow, levelLow }. Each step is target + (gain - target) * coefficient,
// the coefficient per lane picked by whether the gain is below its target (and, falling, by the
// hit), exactly as one gain at a time in GainLoops.h; the low band's level gain follows the high
// band's new level gain, so its lane runs one sample behind the other three: a step takes the
// shape gains and the high level gain to sample j and the low level gain to sample j - 1, whose
// band gains and active flag are then complete. Built for the baseline instruction set and for
// AVX2 alike (vector extensions). Internal to the gain computer.

#include "engine/GainLanes.h"
#include "engine/ShapingGains.h"

#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && ! defined(THRACK_PLAIN_LANES)
namespace thrack
{
namespace gain_lanes
{
struct SmoothCoefficients
{
    F4 up, down, downHit; // per lane: rising to the target, falling, falling during a hit
    float lowStep;
};

// One step: the shape and high level lanes towards { shape, level, shape } targets, the low level
// lane (its target the last lane of x, the gain it follows lane 1 of g) towards the high one.
static inline F4 smoothStep (F4 g, F4 x, F4 up, F4 down) noexcept
{
    const F4 y = __builtin_shufflevector (g, g, 0, 1, 2, 1);
    return x + (y - x) * (y < x ? up : down);
}

// Band gains and active flag of a sample whose four gains are all in z.
static inline void keepSample (StretchValues& st, int j, F4 z) noexcept
{
    const F4 gains = z * __builtin_shufflevector (z, z, 1, 0, 3, 2); // shape times level, each band
    st.highGain[j] = gains[0];
    st.lowGain[j] = gains[2];
    st.active[j] = laneBits (absLanes<F4, I4> (z - 1.0f) > 1e-6f) != 0;
}

// Whether any of the first n flags is set, n from 1 to 16.
static inline bool anyOf (const bool* flags, int n) noexcept
{
    std::uint64_t a, b;
    std::memcpy (&a, flags, sizeof a);
    std::memcpy (&b, flags + 8, sizeof b);
    const std::uint64_t all = ~(std::uint64_t) 0;
    a &= n >= 8 ? all : ~(all << (8 * n));
    b &= n >= 16 ? all : (n <= 8 ? 0 : ~(all << (8 * (n - 8))));
    return (a | b) != 0;
}

// { shape, level, shape, shape } targets of a sample (a broadcast and an insertion where AVX is).
static inline F4 targetsOf (const float* shape, const float* level) noexcept
{
#if defined(__AVX__)
    return (F4) _mm_insert_ps (_mm_broadcast_ss (shape), _mm_load_ss (level), 0x10);
#else
    return F4 { *shape, *level, *shape, *shape };
#endif
}

// Whether any sample of the stretch (or past its end) is in a hit.
static inline bool anyHit (const StretchValues& st) noexcept
{
    std::uint64_t a, b;
    static_assert (sizeof st.hit == 2 * sizeof a, "sixteen flags of one byte");
    std::memcpy (&a, st.hit, sizeof a);
    std::memcpy (&b, st.hit + 8, sizeof b);
    return (a | b) != 0;
}

// The smoothing over the stretch; without shaping the targets are 1, without hits the falls are
// the ordinary ones throughout.
template <bool shaping, bool hits>
static inline void smoothLanes (const SmoothCoefficients& c, ShapingGains::Running& running, StretchValues& st, int n) noexcept
{
    const F4 downs[2] = { c.down, c.downHit };
    auto step = [&c, &st, &downs] (F4 g, int j) noexcept
    {
        const F4 targets = shaping ? targetsOf (st.shapeTarget + j, st.levelTarget + j) : splat<F4> (1.0f);
        const F4 x = __builtin_shufflevector (targets, g, 0, 1, 2, 7);
        return smoothStep (g, x, c.up, hits ? downs[st.hit[j] ? 1 : 0] : c.down);
    };

    // The first sample: the low level gain stays where it was for now.
    const F4 before = { running.shapeHigh, running.levelHigh, running.shapeLow, running.levelLow };
    const F4 first = step (before, 0);
    F4 g = __builtin_shufflevector (first, before, 0, 1, 2, 7);
    for (int j = 1; j < n; ++j)
    {
        const F4 next = step (g, j);
        keepSample (st, j - 1, __builtin_shufflevector (g, next, 0, 1, 2, 7));
        g = next;
    }
    // The low level gain's last step.
    g[3] = g[3] + (g[1] - g[3]) * c.lowStep;
    keepSample (st, n - 1, g);
    st.anyActive = anyOf (st.active, n);
    running = { g[0], g[2], g[1], g[3] };
}

static inline void smoothStretch (const ShapingGains& gains, ShapingGains::Running& running, StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    if (n <= 0)
    {
        st.anyActive = false;
        return;
    }
    const float lowStep = gains.levelLowStep;
    const SmoothCoefficients c { { gains.shapeRise, gains.levelRise, gains.lowRise, lowStep },
                                 { gains.shapeFall, shape.levelFallNow, gains.lowFall, lowStep },
                                 { gains.shapeFallHit, shape.levelFallNow, gains.lowFallHit, lowStep },
                                 lowStep };
    if (! shape.shaping)
        smoothLanes<false, false> (c, running, st, n);
    else if (anyHit (st))
        smoothLanes<true, true> (c, running, st, n);
    else
        smoothLanes<true, false> (c, running, st, n);
}
} // namespace gain_lanes
} // namespace thrack
#endif
