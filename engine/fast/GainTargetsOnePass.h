#pragma once

// The gain computer's targets over a stretch in one pass per vector of samples (four floats in the
// baseline build, eight in the AVX2 build): ratios, logarithms, the level knee and its power, the
// rise and the shaping curve go from the detector's values to the targets in registers, instead of
// through the stretch arrays and a separate call per logarithm or power. The lane operations are
// the ones of FastMathLanes.h and GainStretch.h on each value, in the same order, so the targets are
// the same bit for bit. What those send to the C library (logarithms of zero, negative, denormal,
// infinite or NaN values, powers beyond +-30, a rise within 1e-3 dB of the hit threshold) is only
// looked for here: where any lane of the stretch has one, the caller runs the stretch again the
// general way (GainStretch.h). Internal to the gain computer.

#include "engine/fast/FastMathLanes.h"
#include "engine/ShapingGains.h"

#include <cstdint>
#include <cstring>

namespace thrack
{
namespace gain_lanes
{
using fastmath::stretch_loops::F4;
using fastmath::stretch_loops::F8;
using fastmath::stretch_loops::I4;
using fastmath::stretch_loops::I8;
using thrack::laneBits;
using thrack::loadLanes;
using thrack::splat;
using thrack::storeLanes;

template <typename F, typename I>
static inline F absLanes (F v) noexcept { return (F) ((I) v & 0x7fffffff); }

// Where the logarithm of FastMathLanes.h leaves a value to the library: anything but a positive,
// normal, finite float, whose bits as an integer lie from 0x00800000 (the smallest normal float)
// to 0x7f7fffff (the largest finite one); negative values, and so NaN with the sign set, are
// negative integers, NaN without it lies above.
template <typename F, typename I>
static inline I logSpecial (F q) noexcept
{
    const I bits = (I) q;
    return (bits < 0x00800000) | (bits > 0x7f7fffff);
}

// Where its power of ten does.
template <typename F, typename I>
static inline I powSpecial (F g) noexcept { return ~(absLanes<F, I> (g) <= 30.0f); }

template <typename F, typename I>
static inline F log10Lanes (F q) noexcept { return fastmath::stretch_loops::lnLanes<F, I> (q) * 0.43429448190325183f; }

// body (j) for each vector of the stretch, j its first sample. A stretch has at most two vectors
// of eight: written out, not as a loop, so that the constants of the logarithms and powers are
// taken where they are used rather than kept in registers (and on the stack) around the loop.
template <int width, typename Body>
static inline void forEachVector (int n, Body&& body) noexcept
{
    static_assert (stretchCapacity % width == 0, "whole vectors to a stretch");
    if constexpr (width * 2 == stretchCapacity)
    {
        body (0);
        if (n > width)
            body (width);
    }
    else
        for (int j = 0; j < n; j += width)
            body (j);
}

// What the pass over the rise and level leaves for the hit tracking and the shaping pass.
struct RiseBits
{
    unsigned hit = 0, slowOk = 0;
    bool special = false;
};

// Rise of the fast envelope over the slow one and the level target (a soft knee 8 dB below the
// held peak, 2.5:1 above it), per vector of samples; r, the rise's share of 8 dB, into the stretch.
template <typename F, typename I>
static inline RiseBits riseAndLevel (StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    RiseBits bits;
    I special {};
    forEachVector<width> (n, [&] (int j) noexcept {
        const F fast = loadLanes<F> (st.fast + j), slow = loadLanes<F> (st.slow + j);
        const F peak = loadLanes<F> (st.peak + j), held = loadLanes<F> (st.held + j);
        const F riseRatio = envelopeRatio (fast, slow);
        const F levelRatio = envelopeRatio (peak, held);
        special |= logSpecial<F, I> (riseRatio) | logSpecial<F, I> (levelRatio);

        const F levelArg = shape.levelArg (log10Lanes<F, I> (levelRatio));
        special |= powSpecial<F, I> (levelArg);
        const F levelPower = fastmath::stretch_loops::exp10Lanes<F, I> (levelArg);
        storeLanes (st.levelTarget + j, ((held > 0.001f) & (levelArg != 0.0f)) ? levelPower : splat<F> (1.0f));

        // Whether the rise is above 4 dB is a threshold: close to it the library decides.
        const F rise = 20.0f * log10Lanes<F, I> (riseRatio);
        const I slowOk = slow > 0.001f;
        special |= slowOk & (absLanes<F, I> (rise - 4.0f) < 1e-3f);
        bits.hit |= laneBits (slowOk & (rise > 4.0f)) << j;
        bits.slowOk |= laneBits (slowOk) << j;
        storeLanes (st.r + j, slowOk ? riseShare (rise) : F {});
    });
    const unsigned inStretch = (1u << n) - 1u;
    bits.hit &= inStretch;
    bits.slowOk &= inStretch;
    bits.special = laneBits (special) != 0;
    return bits;
}

// What the hit tracking carries from stretch to stretch.
struct HitState
{
    float hitPeak;
    bool inHit;
};

// Hits, one sample at a time: the peak of the fast envelope over the current or last hit. Without
// a hit in the stretch it stays as it was (written over the whole stretch arrays, past n too).
template <typename F>
static inline void trackHits (StretchValues& st, int n, const RiseBits& bits, HitState& d) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    if (bits.hit == 0)
    {
        std::memset (st.hit, 0, sizeof st.hit);
        const F peakOfHit = splat<F> (d.hitPeak);
        for (int j = 0; j < stretchCapacity; j += width)
            storeLanes (st.peakOfHit + j, peakOfHit);
        if (bits.slowOk != 0)
            d.inHit = false;
        return;
    }
    for (int j = 0; j < n; ++j)
    {
        const bool hit = (bits.hit >> j) & 1u;
        if (hit)
        {
            if (! d.inHit)
                d.hitPeak = st.fast[j];
            d.hitPeak = st.fast[j] > d.hitPeak ? st.fast[j] : d.hitPeak;
        }
        if ((bits.slowOk >> j) & 1u)
            d.inHit = hit;
        st.hit[j] = hit;
        st.peakOfHit[j] = d.hitPeak;
    }
}

// Shaping target: the attack boost, or the tail lift (from 3 dB below the hit's peak, fully from
// 20 to 40 dB below it, no more from 55 dB below it) and attack cut. False where a value is the
// library's.
template <typename F, typename I>
static inline bool shapeTargets (StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    constexpr int width = (int) (sizeof (F) / sizeof (float));
    const bool attackSide = shape.attackSide;
    I special {};
    forEachVector<width> (n, [&] (int j) noexcept {
        const F r = loadLanes<F> (st.r + j);
        F shapeArg;
        if (attackSide)
            shapeArg = shape.attackArg (r);
        else
        {
            const F below = belowHitRatio (loadLanes<F> (st.fast + j), loadLanes<F> (st.peakOfHit + j));
            special |= logSpecial<F, I> (below);
            shapeArg = shape.sustainArg (-20.0f * log10Lanes<F, I> (below), r);
        }
        special |= powSpecial<F, I> (shapeArg);
        const F power = fastmath::stretch_loops::exp10Lanes<F, I> (shapeArg);
        const I slowOk = loadLanes<F> (st.slow + j) > 0.001f;
        storeLanes (st.shapeTarget + j, (slowOk & (shapeArg != 0.0f)) ? power : splat<F> (1.0f));
    });
    return laneBits (special) == 0;
}

// The targets of a stretch; false, with `running` and the targets left to the general way, where
// any value of it is the library's.
template <typename F, typename I>
static inline bool stretchTargets (StretchValues& st, int n, const ThrackShape& shape, Detector::Running& running) noexcept
{
    const RiseBits bits = riseAndLevel<F, I> (st, n, shape);
    if (bits.special)
        return false;
    HitState d { running.hitPeak, running.inHit }; // in registers, not behind the stores to the stretch
    trackHits<F> (st, n, bits, d);
    if (! shapeTargets<F, I> (st, n, shape))
        return false;
    running.hitPeak = d.hitPeak;
    running.inHit = d.inHit;
    return true;
}
} // namespace gain_lanes
} // namespace thrack
