#pragma once

// The gain computer's work over one stretch: the targets (logarithms and powers over the whole
// stretch, hit tracking one sample at a time) and their smoothing into the band gains. Built once
// per build (Builds.h): for the baseline instruction set and for AVX2, where the
// loops over the stretch take eight floats to a register instead of four; the operations on each
// value are the same, so are the results (no fused multiply-adds). The targets are mostly taken
// in one pass per vector instead (GainTargetsOnePass.h); the forms here are the general way, for stretches
// with a value the C library has to take. Everything here has internal linkage, so neither build
// can stand in for the other at link time. Internal to the gain computer.

#include "engine/FastMath.h"
#include "engine/fast/FastMathLanes.h"
#include "engine/ShapingGains.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace gain_loops
{
typedef Floats4 F4;

static inline F4 load4 (const float* p) noexcept { return loadLanes<F4> (p); }

static inline void store4 (float* p, F4 v) noexcept { storeLanes (p, v); }


// The stretch logarithms and powers of this build (FastMathLanes.h).
static inline void log10s (const float* in, float* out, int n) noexcept
{
    using namespace fastmath::stretch_loops;
    log10Stretch<BuildFloats, BuildInts> (in, out, n);
}

static inline void pow10s (const float* in, float* out, int n) noexcept
{
    using namespace fastmath::stretch_loops;
    pow10Stretch<BuildFloats, BuildInts> (in, out, n);
}

// Level target: a soft knee 8 dB below the held peak, 2.5:1 above it.
static inline void levelTargets (StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    for (int j = 0; j < stretchCapacity; ++j)
        st.levelRatio[j] = envelopeRatio (st.peak[j], st.held[j]);
    log10s (st.levelRatio, st.levelLog, n);
    for (int j = 0; j < stretchCapacity; ++j)
        st.levelArg[j] = shape.levelArg (st.levelLog[j]);
    pow10s (st.levelArg, st.levelTarget, n);
    for (int j = 0; j < stretchCapacity; ++j)
        st.levelTarget[j] = st.held[j] > 0.001f && st.levelArg[j] != 0.0f ? st.levelTarget[j] : 1.0f;
}

// Hits, one sample at a time: whether the rise is above 4 dB is a threshold, so close to it the
// library's logarithm decides.
static inline void trackHits (StretchValues& st, int n, Detector::Running& running) noexcept
{
    Detector::Running d = running; // in registers, not behind the stores to the stretch
    for (int j = 0; j < n; ++j)
    {
        bool hit = false;
        float r = 0.0f;
        const bool slowOk = st.slow[j] > 0.001f;
        if (slowOk)
        {
            float rise = 20.0f * st.riseLog[j];
            if (std::fabs (rise - 4.0f) < 1e-3f)
                rise = 20.0f * std::log10 (st.riseRatio[j]);
            hit = rise > 4.0f;
            if (hit)
            {
                if (! d.inHit)
                    d.hitPeak = st.fast[j];
                d.hitPeak = st.fast[j] > d.hitPeak ? st.fast[j] : d.hitPeak;
            }
            d.inHit = hit;
            r = riseShare (rise);
        }
        st.hit[j] = hit;
        st.slowOk[j] = slowOk;
        st.r[j] = r;
        st.peakOfHit[j] = d.hitPeak;
    }
    running = d;
}

// Shaping target: the attack boost, or the tail lift and attack cut.
static inline void shapeTargets (StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    if (shape.attackSide)
    {
        for (int j = 0; j < stretchCapacity; ++j)
            st.shapeArg[j] = shape.attackArg (st.r[j]);
    }
    else
    {
        for (int j = 0; j < stretchCapacity; ++j)
            st.below[j] = belowHitRatio (st.fast[j], st.peakOfHit[j]);
        log10s (st.below, st.belowLog, n);
        // Four samples at a time.
        for (int j = 0; j < stretchCapacity; j += 4)
            store4 (st.shapeArg + j, shape.sustainArg (-20.0f * load4 (st.belowLog + j), load4 (st.r + j)));
    }
    pow10s (st.shapeArg, st.shapeTarget, n);
    for (int j = 0; j < stretchCapacity; ++j)
        st.shapeTarget[j] = st.slowOk[j] && st.shapeArg[j] != 0.0f ? st.shapeTarget[j] : 1.0f;
}

static inline void stretchTargets (StretchValues& st, int n, const ThrackShape& shape, Detector::Running& d) noexcept
{
    // Rise of the fast envelope over the slow one, for the whole stretch.
    for (int j = 0; j < stretchCapacity; ++j)
        st.riseRatio[j] = envelopeRatio (st.fast[j], st.slow[j]);
    log10s (st.riseRatio, st.riseLog, n);
    levelTargets (st, n, shape);
    trackHits (st, n, d);
    shapeTargets (st, n, shape);
}

static inline void smoothStretch (const ShapingGains& gains, ShapingGains::Running& running, StretchValues& st, int n, const ThrackShape& shape) noexcept
{
    // Gains and coefficients in registers, not behind the stores to the stretch.
    ShapingGains::Running g = running;
    const float rise = gains.shapeRise, fall = gains.shapeFall, fallHit = gains.shapeFallHit;
    const float lowUp = gains.lowRise, lowDown = gains.lowFall, lowDownHit = gains.lowFallHit;
    const float levelUp = gains.levelRise, levelDown = shape.levelFallNow, lowStep = gains.levelLowStep;
    const bool shaping = shape.shaping;

    bool any = false;
    for (int j = 0; j < n; ++j)
    {
        const float shapeTarget = shaping ? st.shapeTarget[j] : 1.0f;
        const float levelTarget = shaping ? st.levelTarget[j] : 1.0f;
        const bool hit = shaping && st.hit[j];
        g.levelHigh = levelTarget + (g.levelHigh - levelTarget) * (g.levelHigh <= levelTarget ? levelUp : levelDown);
        g.levelLow = g.levelLow + (g.levelHigh - g.levelLow) * lowStep;
        g.shapeHigh = shapeTarget + (g.shapeHigh - shapeTarget) * (shapeTarget > g.shapeHigh ? rise : (hit ? fallHit : fall));
        g.shapeLow = shapeTarget + (g.shapeLow - shapeTarget) * (shapeTarget > g.shapeLow ? lowUp : (hit ? lowDownHit : lowDown));

        const bool on = ShapingGains::active (g);
        st.active[j] = on;
        st.highGain[j] = g.shapeHigh * g.levelHigh;
        st.lowGain[j] = g.shapeLow * g.levelLow;
        any = any || on;
    }
    st.anyActive = any;
    running = g;
}

} // namespace gain_loops
} // namespace thrack
