#pragma once

#include <cmath>
#include <cstring>

#include "engine/Detector.h"

// The gain computer: from the detector's envelopes and peaks to the shaping gain (rise of the fast
// envelope over the slow one, tail lift below the hit's peak) and the level gain (soft knee below
// the held peak), and their smoothing into the four gains of the two bands.

namespace thrack
{
// The curves of the gain computer's targets, on one value or on a register of them (the lane
// layer's types, Lanes.h): the same operations on every lane.
template <typename L>
inline L clamp01 (L v) noexcept
{
    const L zero = L {}, one = zero + 1.0f;
    return v < zero ? zero : (v > one ? one : v);
}

template <typename L>
inline L smoothstep (L u) noexcept
{
    return u * u * (3.0f - 2.0f * u);
}

// What the block's "thrack" value makes of the gain computer; fixed for the block.
struct ThrackShape
{
    bool shaping = false;    // |thrack| above 0.0001: the targets are computed
    bool attackSide = false; // thrack > 0
    float tenT = 0.0f, twelveAbsT = 0.0f, sevenTSquared = 0.0f, negAbsT = 0.0f;
    float levelFallNow = 0.0f; // the level gain's fall: fast on the sustain side

    ThrackShape (float t, float levelFallSustain, float levelFall) noexcept;

    // The targets' exponents (target = 10^arg), for one value or lanes of them:
    // the level target from log10 (peak / held): a soft knee 8 dB below the held peak, 2.5:1 above;
    template <typename L>
    L levelArg (L levelLog) const noexcept
    {
        const L over = 20.0f * levelLog + 8.0f;
        const L knee = over + 2.0f;
        const L zero = L {};
        const L reductionDb = over > 2.0f ? 0.6f * over : (over > -2.0f ? 0.075f * (knee * knee) : zero);
        return negAbsT * reductionDb / 20.0f;
    }

    // the attack boost from the rise's share r of 8 dB;
    template <typename L>
    L attackArg (L r) const noexcept
    {
        return tenT * r / 20.0f;
    }

    // the tail lift and attack cut, from how far the fast envelope is below the hit's peak (in dB,
    // positive below): lifted from 3 dB below, fully from 20 to 40 dB below, no more from 55 dB.
    template <typename L>
    L sustainArg (L belowDb, L r) const noexcept
    {
        const L u1 = clamp01 ((belowDb - 3.0f) / 17.0f);
        const L u0 = clamp01 ((belowDb - 40.0f) / 15.0f);
        return (twelveAbsT * smoothstep (u1) * (1.0f - smoothstep (u0)) - sevenTSquared * r) / 20.0f;
    }
};

// The ratios the targets take the logarithms of: the rise of the fast envelope over the slow one,
// the peak over the held peak (envelopeRatio), and the fast envelope over the hit's peak.
template <typename L>
inline L envelopeRatio (L over, L under) noexcept
{
    return (over + 1e-9f) / (under + 1e-9f);
}

template <typename L>
inline L belowHitRatio (L fast, L peakOfHit) noexcept
{
    const L floor = L {} + 1e-9f;
    return (fast + 1e-9f) / (floor < peakOfHit ? peakOfHit : floor); // std::max (1e-9, peak)
}

// The rise's share of 8 dB, 0 to 1.
template <typename L>
inline L riseShare (L riseDb) noexcept
{
    return clamp01 (riseDb / 8.0f);
}

struct ShapingGains
{
    // Smoothed gains for the band above and below the split; 1 at rest.
    float shapeGainHigh = 1.0f, shapeGainLow = 1.0f;
    float levelGainHigh = 1.0f, levelGainLow = 1.0f;

    // One-pole coefficients, computed at preparation.
    float shapeRise = 0.0f, shapeFall = 0.0f, shapeFallHit = 0.0f;
    float lowRise = 0.0f, lowFall = 0.0f, lowFallHit = 0.0f;
    float levelFallSustain = 0.0f, levelFall = 0.0f, levelRise = 0.0f;
    float levelLowStep = 0.0f;

    void prepare (double fs);
    void rest() noexcept { shapeGainHigh = shapeGainLow = levelGainHigh = levelGainLow = 1.0f; }

    struct Running
    {
        float shapeHigh, shapeLow, levelHigh, levelLow;
    };
    // Where settledAtRest last held (NaN: nowhere yet).
    Running restSettled { NAN, NAN, NAN, NAN };
    float restSettledFall = NAN;
    Running running() const noexcept { return { shapeGainHigh, shapeGainLow, levelGainHigh, levelGainLow }; }
    void keep (const Running& g) noexcept
    {
        shapeGainHigh = g.shapeHigh;
        shapeGainLow = g.shapeLow;
        levelGainHigh = g.levelHigh;
        levelGainLow = g.levelLow;
    }

    // With the targets at 1 (thrack at zero), whether one more step of smoothing would leave every
    // gain where it is: then they stay put for the block.
    bool settledAtRest (const Running& g, const ThrackShape& shape) const noexcept;
    // Every gain exactly at 1: settled at rest, and inactive.
    static bool atRest (const Running& g) noexcept
    {
        return g.shapeHigh == 1.0f && g.shapeLow == 1.0f && g.levelHigh == 1.0f && g.levelLow == 1.0f;
    }
    // The same, remembering the gains and the fall for which it last held: a block at rest
    // leaves the gains where they are, so the next one is asked the same and answered at once.
    bool settledAtRestRemembered (const Running& g, const ThrackShape& shape) noexcept
    {
        if (std::memcmp (&g, &restSettled, sizeof g) == 0 && std::memcmp (&shape.levelFallNow, &restSettledFall, sizeof restSettledFall) == 0)
            return true;
        if (! settledAtRest (g, shape))
            return false;
        restSettled = g;
        restSettledFall = shape.levelFallNow;
        return true;
    }
    static bool active (const Running& g) noexcept
    {
        return std::fabs (g.shapeHigh - 1.0f) > 1e-6f || std::fabs (g.shapeLow - 1.0f) > 1e-6f || std::fabs (g.levelHigh - 1.0f) > 1e-6f
               || std::fabs (g.levelLow - 1.0f) > 1e-6f;
    }

    // The smoothing of the gains towards a stretch's targets and the targets themselves are the
    // fast layer's (fast/GainStretch.h; fast/Builds.h: smoothGains, computeTargets).
};
} // namespace thrack
