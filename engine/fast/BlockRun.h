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
// for stretches long enough, the paired ones otherwise. The states must be in paired form.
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
// store. The block is worked through in stretches (Stretch.h).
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

    ChannelPath path;
    StretchValues& st;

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
          settled (! shape.shaping && engine.gains.settledAtRestRemembered (g, shape)), settledActive (ShapingGains::active (g)),
          settledHigh (g.shapeHigh * g.levelHigh), settledLow (g.shapeLow * g.levelLow),
          path (engine.tone, engine.exciters, engine.split, stereo), st (engine.stretchValues)
    {
    }

    // Per sample of the stretch: the window peak, the pitch finder's low-pass, the four followers and
    // the control glides, which carry state from one sample to the next; rows and lp2 keep, per sample,
    // the followers and the low-passed signal for the pitch finder's hand-off after the loop. The
    // run of the peak window ends at most once every 16 ms: the loop stops there for its rebuild
    // instead of testing for it at every sample. Glides that have settled and the gain computer's
    // inputs without shaping leave their part out (glide, shaping).
    template <bool glide, bool shaping>
    void follow (const float* x, const float* a, int n, float pitchHz, float (*rows)[4], float* lp2, Detection& d) noexcept
    {
        // In locals for the stretch: the window's stores could otherwise alias them.
        const Detector::Coefficients c = e.detector.coefficients();
        PeakWindow::Running w = window;
        Detector::Running env = det;
        PitchFinder::Running f = finder;
        float am = amount, air = airMix, pn = pitchNow;
        Followers followers (c, env, f);
        for (int j = 0; j < n;)
        {
            const int runEnd = std::min (n, j + (w.length - w.fill));
            for (; j < runEnd; ++j)
            {
                const float peak = PeakWindow::pushWithinRun (w, a[j]);
                PitchFinder::lowPass (f, x[j]);
                lp2[j] = f.lp2;
                followers.follow (peak, a[j]);
                followers.store (rows[j]);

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
                pn += (pitchHz - pn) * kPitch;

                if (shaping)
                {
                    Detector::hold (env, c, peak);
                    st.peak[j] = peak;
                    st.fast[j] = followers.fast();
                    st.slow[j] = followers.slow();
                    st.held[j] = env.held;
                }
            }
            if (w.fill == w.length)
                PeakWindow::completeRun (w);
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
        pitchNow = pn;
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

    // Peak window, envelopes, control glides and the pitch finder's hand-off for the stretch; leaves
    // what the gain computer needs in the stretch values.
    Detection detect (int start, int n, bool refreshDue) noexcept
    {
        float mean[stretchCapacity], a[stretchCapacity], lp2[stretchCapacity];
        alignas (16) float rows[stretchCapacity][4];
        const float* const x = detectorSignal (start, n, mean, a);

        const float pitchBefore = pitchNow;
        const float pitchHz = e.pitch.pitchHz; // changes only in the hand-off below
        Detection d;
        if (glidesSettled)
            shape.shaping ? follow<false, true> (x, a, n, pitchHz, rows, lp2, d) : follow<false, false> (x, a, n, pitchHz, rows, lp2, d);
        else
            shape.shaping ? follow<true, true> (x, a, n, pitchHz, rows, lp2, d) : follow<true, false> (x, a, n, pitchHz, rows, lp2, d);

        // The pitch finder's trigger, capture and analysis for the stretch. An analysis changes the
        // pitch the glide heads for from its sample on: the glide runs again for the stretch then.
        const bool mayTrigger = finder.state != PitchFinder::idle || anyTriggerLevel (rows, n);
        const int analysedAt = e.pitch.advance (finder, rows, lp2, n, mayTrigger);
        const float pitchFound = e.pitch.pitchHz;
        const auto headingAt = [&] (int j) { return j < analysedAt ? pitchHz : pitchFound; };
        if (analysedAt < n)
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

    void stretch (int start, int n, bool refreshDue) noexcept
    {
        Detection d = detect (start, n, refreshDue);

        st.anyTone = glidesSettled ? amount > 0.0001f : d.toneSeen;
        if (glidesSettled)
            d.toneEverywhere = st.anyTone;
        // The tone chain goes out or comes back somewhere in this stretch (or is waiting to, behind
        // a running fade): its fade needs the one-channel-at-a-time path.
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
            // The refresh may copy or clear the tone states: hand them over in their plain form.
            path.releaseTone();
            e.tone.refresh (e.control.mode, d.wantedAmount, d.wantedPitch, e.control.sampleRate);
        }
        channels (start, n, toneSwitches);
    }

    void channels (int start, int n, bool toneSwitches) noexcept
    {
        // Settled values go into the per-sample arrays only when more than the delay runs.
        const bool perSample = st.anyTone || st.anyAir || st.anyActive || e.tone.fadeLeft > 0 || toneSwitches;
        if (glidesSettled && perSample)
            for (int j = 0; j < n; ++j)
            {
                st.amount[j] = amount;
                st.air[j] = airMix;
            }
        if (settled && perSample)
            for (int j = 0; j < n; ++j)
            {
                st.active[j] = settledActive;
                st.highGain[j] = settledHigh;
                st.lowGain[j] = settledLow;
            }

        if (e.tone.fadeLeft > 0 || toneSwitches)
        {
            // A mode change is crossfading between two tone curves, or the chain is going out or
            // coming back: rare enough for the plain one-channel-at-a-time path, which the fades
            // are written for.
            path.release();
            runChannelsOneByOne<stereo> (e.tone, e.exciters, e.split, e.lookAhead, ch0 + start, stereo ? ch1 + start : nullptr, n, write, st);
            write += (std::uint32_t) n;
            path.reacquire();
        }
        else
            paired (start, n);
    }

    // Both channels side by side: look-ahead, then the paired path, or only the split's state when
    // the delayed input goes out as it is.
    void paired (int start, int n) noexcept
    {
        const std::uint32_t mask = e.lookAhead.mask, delay = (std::uint32_t) e.lookAhead.length;
        float* const ring0 = e.lookAhead.ring[0].data();
        float* const ring1 = e.lookAhead.ring[1].data();
        float* const out0 = ch0 + start;
        float* const out1 = stereo ? ch1 + start : nullptr;
        const bool alone = ! st.anyTone && ! st.anyAir && ! st.anyActive;
        FloatPair y[stretchCapacity];
        if (delay < (std::uint32_t) n || n < 4)
        {
            // A delay shorter than the stretch reads samples of the stretch itself, and a few
            // samples are quicker so: sample by sample, the delayed samples taking the place of
            // the input in the channels (as LookAhead::exchange, with the ring's mask and length
            // in locals that the stores to the channels cannot touch).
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
            if (alone)
            {
                path.skipSplit (out0, out1, n);
                return;
            }
            interleave (out0, out1, y, n);
        }
        else
        {
            // Every sample the delay reads from the rings was written before the stretch: the
            // reads come first, the writes after, as runs of the rings (two where a ring wraps).
            const auto runs = [mask] (std::uint32_t from, int count, auto&& move) {
                const int first = std::min (count, (int) (mask + 1u - (from & mask)));
                move (0, from & mask, first);
                if (first < count)
                    move (first, 0u, count - first);
            };
            const auto writeRings = [&] {
                runs (write, n, [&] (int j, std::uint32_t r, int count) {
                    copySamples (out0 + j, ring0 + r, count);
                    if (stereo)
                        copySamples (out1 + j, ring1 + r, count);
                });
                write += (std::uint32_t) n;
            };
            if (alone)
            {
                float d0[stretchCapacity], d1[stretchCapacity];
                runs (write - delay, n, [&] (int j, std::uint32_t r, int count) {
                    copySamples (ring0 + r, d0 + j, count);
                    if (stereo)
                        copySamples (ring1 + r, d1 + j, count);
                });
                writeRings();
                copySamples (d0, out0, n);
                if (stereo)
                    copySamples (d1, out1, n);
                path.skipSplit (d0, stereo ? d1 : nullptr, n);
                return;
            }
            runs (write - delay, n, [&] (int j, std::uint32_t r, int count) { interleave (ring0 + r, stereo ? ring1 + r : nullptr, y + j, count); });
            writeRings();
        }
        path.prepareFor (st);
        channelStretch (path, y, st, n);
        deinterleave (y, out0, out1, n);
    }

    // Everything back into the records.
    void finish() noexcept
    {
        path.release();
        e.pitch.keep (finder);
        e.detector.window.keep (window);
        e.detector.keep (det);
        e.gains.keep (g);
        e.lookAhead.write = write;
        e.control.amountSmoothed = amount;
        e.control.airSmoothed = airMix;
        e.control.pitchSmoothed = pitchNow;
    }
};

template <bool stereo>
void runBlock (Engine& e, float* ch0, float* ch1, int numSamples) noexcept
{
    BlockRun<stereo> block (e, ch0, ch1);
    for (int start = 0; start < numSamples;)
    {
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
