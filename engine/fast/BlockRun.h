#pragma once

// One block of the engine: the detector pass, the gain computer and the channels, stretch by
// stretch. Compiled once per build (Builds.h): for the baseline instruction set and for AVX2, whose
// three-operand instructions spare the register copies of the baseline form and whose registers
// take eight floats; no fused multiply-adds, so both give the same results. The loops of the build
// are called directly: the build was chosen when the engine was prepared. Everything here has
// internal linkage (the anonymous namespace). Internal to the engine.

#include "engine/fast/ChannelLoops.h"
#include "engine/fast/ChannelPath.h"
#include "engine/Engine.h"
#include "engine/fast/Followers.h"
#include "engine/fast/GainTargetsOnePass.h"
#include "engine/fast/GainStretch.h"
#if defined(__AVX2__)
 #include "engine/fast/ChannelLoopsWide.h"
#endif

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace block_loops
{
namespace
{
// The channel path's stage loops over a stretch in this build: the wide loops of the AVX2 build
// for stretches long enough, the paired ones otherwise.
inline void channelStretch (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
#if defined(__AVX2__)
    if (n >= channel_loops::wide::minimumStretch)
    {
        channel_loops::wide::runStretchWide (p, y, st, n);
        return;
    }
#endif
    channel_loops::runStretch (p, y, st, n);
}

// The gain computer's targets over a stretch in this build: one pass per register of samples,
// or the general way where a value needs the C library (GainTargetsOnePass.h).
inline void gainTargets (StretchValues& st, int n, const ThrackShape& shape, Detector::Running& d) noexcept
{
    using namespace fastmath::stretch_loops;
    if (gain_lanes::stretchTargets<BuildFloats, BuildInts> (st, n, shape, d))
        return;
    gain_loops::stretchTargets (st, n, shape, d);
}

// One block of the engine. Everything touched on every sample lives here for the block, not in the
// records: the channel pointers could otherwise alias the records and force a reload after every
// store. The block is worked through in stretches (engine/Stretch.h).
template <bool stereo>
struct BlockRun
{
    Engine& e;
    float* const ch0;
    float* const ch1;

    const float k, kPitch; // the control glides' steps
    const ThrackShape shape;
    PitchFinder::Running finder;
    PeakWindow::Running window;
    Detector::Running det;
    ShapingGains::Running g;
    std::uint32_t write;
    float amount, airMix, pitchNow;
    const float amountGoal, airGoal;

    // Amount and air that have arrived where the glide no longer moves them stay put for the
    // block, and so do the stages they switch.
    const bool glidesSettled;
    // With "thrack" at zero the targets are 1 for the whole block; gains that the smoothing no
    // longer moves then stay as they are, and so does everything derived from them.
    const bool settled, settledActive;
    const float settledHigh, settledLow;
    // Gains at rest, the glides settled with the tone chain off and the air stage out: the channels
    // only take the look-ahead, and the detector runs over several stretches at once (quietChunk)
    // while no fade of the tone chain runs.
    const bool quiet;

    ChannelPath path;
    StretchValues& st;

    // Whether any stretch ran the tone chain (or its fades) with the harmonics, or the air stage.
    bool toneRan = false, airRan = false;

    // What the detector pass of a stretch found for the rest of it.
    struct Detection
    {
        bool refreshWanted = false;
        float wantedAmount = 0.0f, wantedPitch = 0.0f;
        bool toneSeen = false, airSeen = false, toneEverywhere = true;
    };

    BlockRun (Engine& engine, float* c0, float* c1) noexcept
        : e (engine), ch0 (c0), ch1 (c1), k (engine.control.controlStep), kPitch (k * 0.5f),
          shape (engine.shape), finder (engine.pitch.running()),
          window (engine.detector.window.running()), det (engine.detector.running()), g (engine.gains.running()),
          write (engine.lookAhead.write), amount (engine.control.amountSmoothed), airMix (engine.control.airSmoothed),
          pitchNow (engine.control.pitchSmoothed), amountGoal (engine.control.amountTarget), airGoal (engine.control.airTarget),
          glidesSettled (amount + (amountGoal - amount) * k == amount && airMix + (airGoal - airMix) * k == airMix),
          settled (! shape.shaping && (ShapingGains::atRest (g) || engine.gains.settledAtRestRemembered (g, shape))), settledActive (ShapingGains::active (g)),
          settledHigh (g.shapeHigh * g.levelHigh), settledLow (g.shapeLow * g.levelLow),
          quiet (glidesSettled && settled && ! settledActive && amount <= 0.0001f && airMix <= 0.0001f && ! engine.tone.on),
          path (engine.tone, engine.exciters, engine.split), st (engine.stretchValues)
    {
    }

    // Per sample of the stretch: the window peak, the pitch finder's low-pass, the four followers and
    // the control glides of amount and air, which carry state from one sample to the next; rows and
    // lp2 keep, per sample, the followers and the low-passed signal for the pitch finder's hand-off
    // after the loop. The run of the peak window ends at most once every 16 ms: the loop stops there
    // for its rebuild instead of testing for it at every sample. Glides that have settled and the
    // gain computer's inputs without shaping leave their part out (glide, shaping). The pitch glide
    // runs after the hand-off (detect), which may change where it heads.
    template <bool glide, bool shaping, bool watch = true>
    void follow (const float* x, const float* a, int n, float (*rows)[4], float* lp2, Detection& d) noexcept
    {
        // In locals for the stretch: the window's stores could otherwise alias them.
        const Detector::Coefficients c = e.detector.coefficients();
        PeakWindow::Running w = window;
        Detector::Running env = det;
        PitchFinder::Running f = finder;
        float am = amount, air = airMix;
        Followers followers (c, env, f);
        for (int j = 0; j < n;)
        {
            const int runEnd = std::min (n, j + (w.length - w.fill));
            const auto sample = [&] (int j) {
                const float peak = PeakWindow::pushWithinRun (w, a[j]);
                PitchFinder::lowPass (f, x[j]);
                followers.follow (peak, a[j]);
                if (watch)
                {
                    lp2[j] = f.lp2;
                    followers.store (rows[j]);
                }

                if (glide)
                {
                    am += (amountGoal - am) * k;
                    air += (airGoal - air) * k;
                    d.toneSeen = d.toneSeen || am > 0.0001f;
                    d.toneEverywhere = d.toneEverywhere && am > 0.0001f;
                    d.airSeen = d.airSeen || air > 0.0001f;
                    st.amount[j] = am;
                    st.air[j] = air;
                }
                if (shaping)
                {
                    Detector::hold (env, c, peak);
                    st.peak[j] = peak;
                    st.fast[j] = followers.fast();
                    st.slow[j] = followers.slow();
                    st.held[j] = env.held;
                }
            };
            // The short form two samples to a turn; the long one is slower so.
            if constexpr (glide || shaping)
                for (; j < runEnd; ++j)
                    sample (j);
            else
            {
#pragma GCC unroll 2
                for (; j < runEnd; ++j)
                    sample (j);
            }
            if (w.fill == w.length)
                PeakWindow::completeRun<fastmath::stretch_loops::BuildFloats> (w);
        }
        w.clock += (std::uint32_t) n;
        followers.keep (env, f);
        // Back go only the fields the stretch moves (the rest are coefficients, or the pitch
        // finder's counters, which its hand-off moves later), so that the rest need not be read.
        window.prefix = w.prefix;
        window.fill = w.fill;
        window.clock = w.clock;
        det.fast = env.fast;
        det.slow = env.slow;
        if (shaping)
            det.held = env.held;
        finder.lp1 = f.lp1;
        finder.lp2 = f.lp2;
        finder.trigFast = f.trigFast;
        finder.trigSlow = f.trigSlow;
        amount = am;
        airMix = air;
    }

    // The detector signal (the mean of the channels) and its magnitude for the stretch: no state,
    // so the compiler's vector loop does several samples at once.
    const float* detectorSignal (int start, int n, float* mean, float* a) const noexcept
    {
        const float* x = ch0 + start;
        if (stereo)
        {
            const float* const x1 = ch1 + start;
            for (int j = 0; j < n; ++j)
                mean[j] = (x[j] + x1[j]) * 0.5f;
            x = mean;
        }
        for (int j = 0; j < n; ++j)
            a[j] = std::fabs (x[j]);
        return x;
    }

    // The largest of a stretch's magnitudes (a NaN passed over), a register at a time.
    static float largestOf (const float* a, int n) noexcept
    {
        using F = fastmath::stretch_loops::BuildFloats;
        constexpr int width = (int) (sizeof (F) / sizeof (float));
        F m = {};
        int j = 0;
        for (; j + width <= n; j += width)
            m = laneMax (loadLanes<F> (a + j), m);
        float largest = 0.0f;
        for (int l = 0; l < width; ++l)
            largest = m[l] > largest ? m[l] : largest;
        for (; j < n; ++j)
            largest = a[j] > largest ? a[j] : largest;
        return largest;
    }

    // Peak window, envelopes, control glides and the pitch finder's hand-off for the stretch; leaves
    // what the gain computer needs in the stretch values.
    Detection detect (int start, int n, bool refreshDue) noexcept
    {
        float mean[stretchCapacity], a[stretchCapacity], lp2[stretchCapacity];
        alignas (16) float rows[stretchCapacity][4];
        const float* const x = detectorSignal (start, n, mean, a);

        const float pitchBefore = pitchNow;
        const float pitchHz = e.pitch.pitchHz; // changes only in the hand-off below
        const PitchFinder::Running before = finder;
        Detection d;
        if (glidesSettled)
            shape.shaping ? follow<false, true> (x, a, n, rows, lp2, d) : follow<false, false> (x, a, n, rows, lp2, d);
        else
            shape.shaping ? follow<true, true> (x, a, n, rows, lp2, d) : follow<true, false> (x, a, n, rows, lp2, d);

        // The pitch finder's trigger, capture and analysis for the stretch. An idle finder that
        // cannot trigger in it (PitchFinder::mayTrigger) only counts the samples.
        const bool mayTrigger = finder.state != PitchFinder::idle
                                || (PitchFinder::mayTrigger (before, n, largestOf (a, n), e.pitch.trigSlowFloor (n)) && anyTriggerLevel (rows, n));
        const int analysedAt = e.pitch.advance (finder, rows, lp2, n, mayTrigger);

        // The pitch glide: an analysis changes the pitch it heads for from its sample on. A glide
        // that one step no longer moves stays where it is until the pitch changes.
        const float pitchFound = e.pitch.pitchHz;
        const auto headingAt = [&] (int j) { return j < analysedAt ? pitchHz : pitchFound; };
        if (analysedAt < n || pitchBefore + (pitchHz - pitchBefore) * kPitch != pitchBefore)
        {
            float pn = pitchBefore;
            for (int j = 0; j < n; ++j)
                pn += (headingAt (j) - pn) * kPitch;
            pitchNow = pn;
        }
        const float pitchFirst = pitchBefore + (headingAt (0) - pitchBefore) * kPitch;

        // The tone refresh, due at most at the first sample of a stretch, is carried out before the
        // channels run.
        const float amountFirst = glidesSettled ? amount : st.amount[0];
        if (refreshDue && e.tone.wantsRefresh (amountFirst, pitchFirst))
        {
            d.refreshWanted = true;
            d.wantedAmount = amountFirst;
            d.wantedPitch = pitchFirst;
        }
        return d;
    }

    // The stretches from `start` on while they fit into chunkCapacity samples, in a quiet block
    // (and no fade running): the detector, the pitch finder and the pitch glide over all of them
    // at once, then each stretch's refresh and channels in turn. Nothing the channels or the
    // refresh do there reaches the detector, so the order gives the same states as stretch by
    // stretch. Returns the sample after the last stretch taken.
    static constexpr int chunkCapacity = 64;
    __attribute__ ((noinline)) int quietChunk (int start, int numSamples) noexcept
    {
        static_assert (chunkCapacity <= PitchFinder::triggerBoundSpan, "the trigger's bound must cover a chunk");
        int lengths[chunkCapacity / stretchCapacity + 2];
        bool due[chunkCapacity / stretchCapacity + 2];
        int stretches = 0, total = 0;
        std::uint32_t counter = e.control.refreshCounter;
        while (start + total < numSamples)
        {
            const std::uint32_t phase = (counter + 1u) & 15u;
            const int n = std::min (numSamples - start - total, stretchCapacity - (int) phase);
            if (total + n > chunkCapacity)
                break;
            lengths[stretches] = n;
            due[stretches++] = phase == 0u;
            total += n;
            counter += (std::uint32_t) n;
        }
        e.control.refreshCounter = counter;
        // There is a sample left whenever this is called, so at least one stretch was taken (said
        // for the compiler, which otherwise sees the arrays below left unwritten for none).
        if (total < 1)
            __builtin_unreachable();

        float mean[chunkCapacity], a[chunkCapacity], lp2[chunkCapacity];
        alignas (16) float rows[chunkCapacity][4];
        const float* const x = detectorSignal (start, total, mean, a);
        // An idle pitch finder that cannot trigger in the chunk only counts its samples: the loop
        // then keeps no rows or low-passed samples for it.
        const bool idle = finder.state == PitchFinder::idle;
        const bool mayTrigger = idle && PitchFinder::mayTrigger (finder, total, largestOf (a, total), e.pitch.trigSlowFloor (total));
        Detection d;
        if (idle && ! mayTrigger)
            follow<false, false, false> (x, a, total, rows, lp2, d);
        else
            follow<false, false> (x, a, total, rows, lp2, d);
        const bool watch = ! idle || (mayTrigger && anyTriggerLevel (rows, total));
        const float pitchHz = e.pitch.pitchHz;
        const int analysedAt = e.pitch.advance (finder, rows, lp2, total, watch);

        // The pitch glide, and where it is at the first sample of each stretch.
        const float pitchBefore = pitchNow;
        float pitchFirst[chunkCapacity / stretchCapacity + 2];
        if (analysedAt < total || pitchBefore + (pitchHz - pitchBefore) * kPitch != pitchBefore)
        {
            const float pitchFound = e.pitch.pitchHz;
            float pn = pitchBefore;
            for (int s = 0, j = 0; s < stretches; ++s)
                for (int i = 0; i < lengths[s]; ++i, ++j)
                {
                    pn += ((j < analysedAt ? pitchHz : pitchFound) - pn) * kPitch;
                    if (i == 0)
                        pitchFirst[s] = pn;
                }
            pitchNow = pn;
        }
        else
            for (int s = 0; s < stretches; ++s)
                pitchFirst[s] = pitchBefore;

        st.anyTone = st.anyAir = st.anyActive = false;
        for (int s = 0, at = start; s < stretches; at += lengths[s++])
        {
            if (due[s] && e.tone.wantsRefresh (amount, pitchFirst[s]))
            {
                e.tone.refresh (e.control.mode, amount, pitchFirst[s], e.control.sampleRate);
            }
            if (e.tone.fadeLeft > 0)
            {
                // The refresh started the crossfade of a mode change (with the chain off, nothing
                // of it is heard): the path the fades are written for.
                settledPerSample (lengths[s]);
                toneRan = true;
                oneByOne (at, lengths[s]);
            }
            else
                delayedAlone (at, lengths[s]);
        }
        return start + total;
    }

    void stretch (int start, int n, bool refreshDue) noexcept
    {
        Detection d = detect (start, n, refreshDue);

        st.anyTone = glidesSettled ? amount > 0.0001f : d.toneSeen;
        if (glidesSettled)
            d.toneEverywhere = st.anyTone;
        // The tone chain goes out or comes back somewhere in this stretch (or is waiting to, behind
        // a running fade): its fade needs the sample-by-sample path.
        const bool toneSwitches = e.tone.on ? ! d.toneEverywhere : st.anyTone;
        st.anyAir = glidesSettled ? airMix > 0.0001f : d.airSeen;

        if (shape.shaping)
            gainTargets (st, n, shape, det);
        if (settled)
            st.anyActive = settledActive; // constant gains, written out below only if read per sample
        else
            gain_loops::smoothStretch (e.gains, g, st, n, shape);

        if (d.refreshWanted)
        {
            e.tone.refresh (e.control.mode, d.wantedAmount, d.wantedPitch, e.control.sampleRate);
        }
        channels (start, n, toneSwitches);
    }

    void channels (int start, int n, bool toneSwitches) noexcept
    {
        // Settled values go into the per-sample arrays only when more than the delay runs.
        if (st.anyTone || st.anyAir || st.anyActive || e.tone.fadeLeft > 0 || toneSwitches)
            settledPerSample (n);

        toneRan = toneRan || st.anyTone || e.tone.fadeLeft > 0 || toneSwitches;
        airRan = airRan || st.anyAir;
        if (e.tone.fadeLeft > 0 || toneSwitches)
            oneByOne (start, n);
        else if (! st.anyTone && ! st.anyAir && ! st.anyActive)
            delayedAlone (start, n);
        else
            paired (start, n);
    }

    // The glides and gains that stay put for the block, into the stretch's per-sample arrays.
    void settledPerSample (int n) noexcept
    {
        if (glidesSettled)
            for (int j = 0; j < n; ++j)
            {
                st.amount[j] = amount;
                st.air[j] = airMix;
            }
        if (settled)
            for (int j = 0; j < n; ++j)
            {
                st.active[j] = settledActive;
                st.highGain[j] = settledHigh;
                st.lowGain[j] = settledLow;
            }
    }

    // A mode change is crossfading between two tone curves, or the chain is going out or coming
    // back: rare enough for the path that takes the stages' steps sample by sample, which the
    // fades are written for.
    __attribute__ ((noinline)) void oneByOne (int start, int n) noexcept
    {
        runChannelsWithFades (e.tone, e.exciters, e.split, e.lookAhead, ch0 + start, stereo ? ch1 + start : nullptr, n, write, st);
        write += (std::uint32_t) n;
    }

    // The split's state over a stretch whose low band nobody uses; the whole stretches of 16 with
    // their length known to the compiler, which then unrolls the sums.
    void skipSplit (const float* x0, const float* x1, int n) noexcept
    {
        if (n == stretchCapacity)
            path.skipSplit (x0, x1, stretchCapacity);
        else
            path.skipSplit (x0, x1, n);
    }

    // move (j, r, count) for the runs of a ring from position `from` on (two where it wraps).
    template <typename Move>
    static void ringRuns (std::uint32_t mask, std::uint32_t from, int count, Move&& move) noexcept
    {
        const int first = std::min (count, (int) (mask + 1u - (from & mask)));
        move (0, from & mask, first);
        if (first < count)
            move (first, 0u, count - first);
    }

    // A delay shorter than the stretch reads samples of the stretch itself, and a few samples are
    // quicker so: the look-ahead sample by sample, the delayed samples taking the place of the
    // input in the channels (as LookAhead::exchange, with the ring's mask and length in locals that
    // the stores to the channels cannot touch). Otherwise every sample the delay reads from the
    // rings was written before the stretch: the reads come first, the writes after, as runs.
    bool delayInPlace (int n) const noexcept { return (std::uint32_t) e.lookAhead.length < (std::uint32_t) n || n < 4; }
    void exchangeInPlace (float* out0, float* out1, int n) noexcept
    {
        const std::uint32_t mask = e.lookAhead.mask, delay = (std::uint32_t) e.lookAhead.length;
        float* const ring0 = e.lookAhead.ring[0].data();
        float* const ring1 = e.lookAhead.ring[1].data();
        for (int j = 0; j < n; ++j)
        {
            const std::uint32_t at = write + (std::uint32_t) j;
            ring0[at & mask] = out0[j];
            out0[j] = ring0[(at - delay) & mask];
            if (stereo)
            {
                ring1[at & mask] = out1[j];
                out1[j] = ring1[(at - delay) & mask];
            }
        }
        write += (std::uint32_t) n;
    }
    void writeRings (const float* in0, const float* in1, int n) noexcept
    {
        float* const ring0 = e.lookAhead.ring[0].data();
        float* const ring1 = e.lookAhead.ring[1].data();
        ringRuns (e.lookAhead.mask, write, n, [&] (int j, std::uint32_t r, int count) {
            copySamples (in0 + j, ring0 + r, count);
            if (stereo)
                copySamples (in1 + j, ring1 + r, count);
        });
        write += (std::uint32_t) n;
    }

    // The delayed input goes out as it is: the look-ahead, and the split's state moves on.
    void delayedAlone (int start, int n) noexcept
    {
        float* const out0 = ch0 + start;
        float* const out1 = stereo ? ch1 + start : nullptr;
        if (delayInPlace (n))
        {
            exchangeInPlace (out0, out1, n);
            skipSplit (out0, out1, n);
            return;
        }
        const std::uint32_t mask = e.lookAhead.mask, from = (write - (std::uint32_t) e.lookAhead.length) & mask, to = write & mask;
        if (n == stretchCapacity && from + (std::uint32_t) n <= mask + 1u && to + (std::uint32_t) n <= mask + 1u)
        {
            // A whole stretch where neither the samples read nor those written wrap around the
            // ring: exchanged a register at a time. A sample written lies behind the one read at
            // the same place of the stretch (or a stretch ahead of it), so nothing is written
            // before it has been read.
            using F = fastmath::stretch_loops::BuildFloats;
            constexpr int width = (int) (sizeof (F) / sizeof (float));
            float* const rings[2] = { e.lookAhead.ring[0].data(), e.lookAhead.ring[1].data() };
            float* const outs[2] = { out0, out1 };
            for (int c = 0; c < (stereo ? 2 : 1); ++c)
                for (int j = 0; j < stretchCapacity; j += width)
                {
                    const F delayed = loadLanes<F> (rings[c] + from + j), now = loadLanes<F> (outs[c] + j);
                    storeLanes (rings[c] + to + j, now);
                    storeLanes (outs[c] + j, delayed);
                }
            write += (std::uint32_t) n;
            skipSplit (out0, out1, n);
            return;
        }
        const float* const ring0 = e.lookAhead.ring[0].data();
        const float* const ring1 = e.lookAhead.ring[1].data();
        float d0[stretchCapacity], d1[stretchCapacity];
        ringRuns (e.lookAhead.mask, write - (std::uint32_t) e.lookAhead.length, n, [&] (int j, std::uint32_t r, int count) {
            copySamples (ring0 + r, d0 + j, count);
            if (stereo)
                copySamples (ring1 + r, d1 + j, count);
        });
        writeRings (out0, out1, n);
        copySamples (d0, out0, n);
        if (stereo)
            copySamples (d1, out1, n);
        skipSplit (d0, stereo ? d1 : nullptr, n);
    }

    // Both channels side by side: look-ahead, then the paired path.
    void paired (int start, int n) noexcept
    {
        float* const out0 = ch0 + start;
        float* const out1 = stereo ? ch1 + start : nullptr;
        FloatPair y[stretchCapacity];
        if (delayInPlace (n))
        {
            exchangeInPlace (out0, out1, n);
            interleave (out0, out1, y, n);
        }
        else
        {
            const float* const ring0 = e.lookAhead.ring[0].data();
            const float* const ring1 = e.lookAhead.ring[1].data();
            ringRuns (e.lookAhead.mask, write - (std::uint32_t) e.lookAhead.length, n,
                      [&] (int j, std::uint32_t r, int count) { interleave (ring0 + r, stereo ? ring1 + r : nullptr, y + j, count); });
            writeRings (out0, out1, n);
        }
        channelStretch (path, y, st, n);
        deinterleave (y, out0, out1, n);
    }

    // Everything back into the records.
    void finish() noexcept
    {
        e.pitch.keep (finder);
        e.detector.window.keep (window);
        e.detector.keep (det);
        e.gains.keep (g);
        e.lookAhead.write = write;
        e.control.amountSmoothed = amount;
        e.control.airSmoothed = airMix;
        e.control.pitchSmoothed = pitchNow;
        e.lastBlock = { toneRan, airRan };
    }
};

template <bool stereo>
void runBlock (Engine& e, float* ch0, float* ch1, int numSamples) noexcept
{
    BlockRun<stereo> block (e, ch0, ch1);
    for (int start = 0; start < numSamples;)
    {
        if (block.quiet && e.tone.fadeLeft == 0)
        {
            start = block.quietChunk (start, numSamples);
            continue;
        }
        // Stretches end where the tone refresh may happen: only their first sample can be due.
        const std::uint32_t phase = (e.control.refreshCounter + 1u) & 15u;
        const int n = std::min (numSamples - start, stretchCapacity - (int) phase);
        e.control.refreshCounter += (std::uint32_t) n;
        block.stretch (start, n, phase == 0u);
        start += n;
    }
    block.finish();
}
} // namespace
} // namespace block_loops
} // namespace thrack
