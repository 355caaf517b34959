// The transient-shaping core and its control: look-ahead, peak window, envelopes, gains, band
// split, parameter intake, glides, tone refresh and preparation.

// The peak window's rebuild eight floats at a time runs here without AVX as well, and GCC notes
// for every such vector that its calling convention differs under AVX: nothing crosses a build here.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
using thrack::Engine;

constexpr double pi = 3.14159265358979323846;

std::vector<float> noise (int n, float amplitude, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v ((size_t) n);
    for (auto& s : v)
        s = dist (gen);
    return v;
}

// Block sizes that do not line up with anything inside the engine.
constexpr int blockPattern[] = { 1, 7, 64, 500, 16, 3, 1024, 129 };

void runMono (Engine& e, std::vector<float>& ch0)
{
    int pos = 0, b = 0;
    while (pos < (int) ch0.size())
    {
        const int n = std::min (blockPattern[b++ % 8], (int) ch0.size() - pos);
        e.process (ch0.data() + pos, nullptr, n);
        pos += n;
    }
}

void runStereo (Engine& e, std::vector<float>& ch0, std::vector<float>& ch1)
{
    int pos = 0, b = 0;
    while (pos < (int) ch0.size())
    {
        const int n = std::min (blockPattern[b++ % 8], (int) ch0.size() - pos);
        e.process (ch0.data() + pos, ch1.data() + pos, n);
        pos += n;
    }
}

// Expects out to be in delayed by d samples, bit for bit, with silence before.
void expectDelayed (const std::vector<float>& in, const std::vector<float>& out, int d)
{
    ASSERT_EQ (in.size(), out.size());
    int mismatches = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = (int) i >= d ? in[i - (size_t) d] : 0.0f;
        if (out[i] != expected && ++mismatches <= 3)
            ADD_FAILURE() << "sample " << i << ": " << out[i] << " instead of " << expected;
    }
    EXPECT_EQ (mismatches, 0);
}

double rms (const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (to - from));
}

double peakOf (const std::vector<float>& v, size_t from, size_t to)
{
    double p = 0.0;
    for (size_t i = from; i < to; ++i)
        p = std::max (p, (double) std::fabs (v[i]));
    return p;
}

double dB (double ratio) { return 20.0 * std::log10 (ratio); }

Engine prepared (double fs, float thrackRaw, float amountRaw = 0.0f, float airRaw = 0.0f)
{
    Engine e;
    e.prepare (fs);
    e.setParameters (0.0f, amountRaw, thrackRaw, airRaw);
    return e;
}

// Every coefficient and switch of two tone curves the same, bit for bit.
void expectSameCurve (const thrack::Smile& got, const thrack::Smile& want)
{
    const thrack::Biquad* g[] = { &got.pitchBell, &got.dipBell, &got.top, &got.lowCut1, &got.lowCut2 };
    const thrack::Biquad* w[] = { &want.pitchBell, &want.dipBell, &want.top, &want.lowCut1, &want.lowCut2 };
    for (int f = 0; f < 5; ++f)
    {
        SCOPED_TRACE (f);
        EXPECT_EQ (g[f]->b0, w[f]->b0);
        EXPECT_EQ (g[f]->b1, w[f]->b1);
        EXPECT_EQ (g[f]->b2, w[f]->b2);
        EXPECT_EQ (g[f]->a1, w[f]->a1);
        EXPECT_EQ (g[f]->a2, w[f]->a2);
    }
    EXPECT_EQ (got.topOn, want.topOn);
    EXPECT_EQ (got.lowCutOn, want.lowCutOn);
}

// Feeds a unit impulse and then silence one sample at a time and returns the first sample at
// which the fast envelope falls: the impulse has then left the peak window.
int firstReleaseSample (Engine& e, int limit)
{
    float previous = -1.0f;
    for (int i = 0; i < limit; ++i)
    {
        float x = i == 0 ? 1.0f : 0.0f;
        e.process (&x, nullptr, 1);
        if (e.detector.envFast < previous)
            return i;
        previous = e.detector.envFast;
    }
    return -1;
}

// A hit: a 1 kHz tone that starts at full level after silence and decays by 8.7 dB every 30 ms.
struct Hit
{
    static constexpr double fs = 48000.0;
    static constexpr int onset = 9600; // 200 ms of silence first
    static constexpr double tau = 0.03;
    std::vector<float> in;

    Hit()
    {
        in.assign ((size_t) (onset + 0.5 * fs), 0.0f);
        for (size_t i = onset; i < in.size(); ++i)
        {
            const double t = (double) (i - onset) / fs;
            in[i] = (float) (0.8 * std::exp (-t / tau) * std::sin (2.0 * pi * 1000.0 * t));
        }
    }

    // Input sample index at which the hit's envelope has fallen by the given decibels.
    static size_t at (double fallDb) { return (size_t) onset + (size_t) (fallDb / 20.0 * std::log (10.0) * tau * fs); }
};

// Gain in dB between the output and the input over input samples [from, to), the output read
// d samples later.
double segmentGainDb (const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to, int d)
{
    return dB (rms (out, from + (size_t) d, to + (size_t) d) / rms (in, from, to));
}
} // namespace

// ---- neutral settings and the look-ahead ----------------------------------------------------

TEST (EngineCore, NeutralSettingsGiveTheInputDelayedBitForBit)
{
    // 0.005 % lies inside the dead band around zero.
    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (float thrackRaw : { 0.0f, 0.005f, -0.005f })
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, thrack " << thrackRaw);
            Engine e = prepared (fs, thrackRaw);
            const int d = e.latencySamples();

            const auto in0 = noise (6000, 0.9f, 1), in1 = noise (6000, 0.9f, 2);
            auto out0 = in0, out1 = in1;
            runStereo (e, out0, out1);
            expectDelayed (in0, out0, d);
            expectDelayed (in1, out1, d);

            Engine m = prepared (fs, thrackRaw);
            auto mono = in0;
            runMono (m, mono);
            expectDelayed (in0, mono, d);
        }
}

TEST (EngineCore, WindowAndDelayLengthsFollowTheSampleRate)
{
    struct Case
    {
        double fs;
        int window, windowCapacity, delay, delayCapacity;
    };
    const Case cases[] = {
        { 44100.0, 706, 1024, 110, 128 }, { 48000.0, 768, 1024, 120, 128 },  { 88200.0, 1411, 2048, 221, 256 },
        { 96000.0, 1536, 2048, 240, 256 }, { 192000.0, 3072, 4096, 480, 512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz");
        Engine e = prepared (c.fs, 0.0f);
        EXPECT_EQ (e.detector.window.length, c.window);
        EXPECT_EQ (e.detector.window.capacity, c.windowCapacity);
        EXPECT_EQ (e.latencySamples(), c.delay);
        EXPECT_EQ (e.lookAhead.capacity, c.delayCapacity);
        // The window holds a peak for exactly its length.
        EXPECT_EQ (firstReleaseSample (e, c.window + 10), c.window);
    }
}

TEST (EngineCore, LatencyFollowsTheSampleRateBothWays)
{
    Engine e;
    e.prepare (48000.0);
    EXPECT_EQ (e.latencySamples(), 120);
    e.prepare (96000.0);
    EXPECT_EQ (e.latencySamples(), 240);
    e.prepare (48000.0);
    EXPECT_EQ (e.latencySamples(), 120);
}

TEST (EngineCore, CountersThatWrapKeepTheWindowAndTheDelayCorrect)
{
    const std::uint32_t nearWrap = 0xFFFFFFFFu - 100u;

    // The impulse enters the window before the clock wraps and must leave it after exactly W.
    Engine w = prepared (48000.0, 0.0f);
    w.detector.window.clock = nearWrap;
    EXPECT_EQ (firstReleaseSample (w, 1000), 768);
    EXPECT_LT (w.detector.window.clock, nearWrap); // it did wrap

    // A smaller, later peak waits behind the first one, takes over when it leaves and leaves
    // itself exactly one window after it came.
    Engine q = prepared (48000.0, 0.0f);
    q.detector.window.clock = nearWrap;
    std::vector<float> x (2000, 0.0f), env (x.size());
    x[0] = 1.0f;
    x[300] = 0.5f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        q.process (&x[i], nullptr, 1);
        env[i] = q.detector.envFast;
    }
    EXPECT_GT (env[767], 0.999f);
    EXPECT_LT (env[768], env[767]);
    EXPECT_GT (env[1067], 0.5f); // still held by the second peak
    EXPECT_LT (env[1067], 0.6f);
    EXPECT_LT (env[1068], env[1067]);
    EXPECT_LT (env[1999], 0.01f); // and then gone

    Engine d = prepared (48000.0, 0.0f);
    d.lookAhead.write = nearWrap;
    const auto in0 = noise (3000, 0.5f, 3), in1 = noise (3000, 0.5f, 4);
    auto out0 = in0, out1 = in1;
    runStereo (d, out0, out1);
    expectDelayed (in0, out0, 120);
    expectDelayed (in1, out1, 120);
}

// ---- shaping ------------------------------------------------------------------------------------

TEST (EngineCore, AttackSideLiftsAnIsolatedHitByCloseToTenDecibels)
{
    const Hit hit;
    Engine e = prepared (Hit::fs, 100.0f);
    auto out = hit.in;
    runMono (e, out);

    const size_t first2ms = (size_t) Hit::onset + 96;
    const double gain = dB (peakOf (out, Hit::onset + 120, first2ms + 120) / peakOf (hit.in, Hit::onset, first2ms));
    EXPECT_GT (gain, 8.5);
    EXPECT_LT (gain, 10.5);

    // The silence before the hit stays silent, and nothing leaks out ahead of the look-ahead.
    EXPECT_EQ (peakOf (out, 0, Hit::onset + 120), 0.0);
}

TEST (EngineCore, SustainSideCutsTheHitAndLiftsItsTailUntilTheNoiseFloor)
{
    const Hit hit;
    Engine e = prepared (Hit::fs, -100.0f);
    auto out = hit.in;
    runMono (e, out);
    const int d = 120;

    const size_t first2ms = (size_t) Hit::onset + 96;
    const double attack = dB (peakOf (out, Hit::onset + d, first2ms + d) / peakOf (hit.in, Hit::onset, first2ms));
    EXPECT_LT (attack, -8.0);
    EXPECT_GT (attack, -13.0);

    // 28 to 38 dB down the tail the boost is at its full +12 dB.
    const double tail = segmentGainDb (hit.in, out, Hit::at (28.0), Hit::at (38.0), d);
    EXPECT_GT (tail, 10.5);
    EXPECT_LT (tail, 12.5);

    // Well past 55 dB down it is gone again, so the noise floor is not raised.
    const double floor = segmentGainDb (hit.in, out, Hit::at (75.0), Hit::at (85.0), d);
    EXPECT_NEAR (floor, 0.0, 0.5);
}

TEST (EngineCore, SteadySineIsPulledDownByTheLevelGainOnly)
{
    struct Case
    {
        double hz;
        float thrackRaw;
        double expectedDb;
    };
    const Case cases[] = {
        { 1000.0, 100.0f, -4.8 }, { 1000.0, -100.0f, -4.8 }, { 100.0, 100.0f, -4.8 },
        { 100.0, -100.0f, -4.8 }, { 1000.0, 50.0f, -2.4 },    { 100.0, -50.0f, -2.4 },
    };
    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz at thrack " << c.thrackRaw);
        std::vector<float> in ((size_t) (1.5 * fs));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (float) (0.5 * std::sin (2.0 * pi * c.hz * (double) i / fs));
        Engine e = prepared (fs, c.thrackRaw);
        auto out = in;
        runMono (e, out);
        EXPECT_NEAR (segmentGainDb (in, out, in.size() - 12000 - 120, in.size() - 120, 120), c.expectedDb, 0.2);
    }
}

TEST (EngineCore, SignalsBelowMinus60dBFSGetNoShapingGain)
{
    for (float thrackRaw : { 100.0f, -100.0f })
    {
        SCOPED_TRACE (thrackRaw);
        // Quiet hits after silence, never reaching 0.001.
        std::vector<float> in (48000, 0.0f);
        const auto burst = noise (2000, 0.00095f, 5);
        for (size_t start : { 4800u, 20000u, 40000u })
            for (size_t i = 0; i < burst.size(); ++i)
                in[start + i] = burst[i] * (float) std::exp (-(double) i / 300.0);

        Engine e = prepared (48000.0, thrackRaw);
        auto out = in;
        runMono (e, out);
        expectDelayed (in, out, 120);
    }
}

TEST (EngineCore, MonoDetectsOnChannelZeroAndStereoSharesOneGainForBothChannels)
{
    const Hit hit;
    const std::vector<float>& a = hit.in;

    // A scaled copy on the right gets exactly the same gains as the left.
    {
        Engine e = prepared (Hit::fs, 100.0f);
        auto left = a;
        std::vector<float> right (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            right[i] = a[i] * 0.5f;
        runStereo (e, left, right);
        size_t mismatches = 0;
        for (size_t i = 0; i < a.size(); ++i)
            mismatches += right[i] != left[i] * 0.5f;
        EXPECT_EQ (mismatches, 0u);
        EXPECT_GT (dB (peakOf (left, 0, left.size()) / peakOf (a, 0, a.size())), 8.0);
    }

    // The detector hears the average: opposite channels cancel and nothing is shaped.
    {
        Engine e = prepared (Hit::fs, 100.0f);
        auto left = a;
        std::vector<float> right (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            right[i] = -a[i];
        const auto negated = right;
        runStereo (e, left, right);
        expectDelayed (a, left, 120);
        expectDelayed (negated, right, 120);
    }

    // Mono detects on channel 0 alone, which is what a stereo pair of two equal channels hears.
    {
        Engine mono = prepared (Hit::fs, -100.0f);
        Engine stereo = prepared (Hit::fs, -100.0f);
        auto m = a, l = a, r = a;
        runMono (mono, m);
        runStereo (stereo, l, r);
        EXPECT_EQ (m, l);
        EXPECT_EQ (m, r);
    }
}

TEST (EngineCore, PreparationResetsAllSignalState)
{
    const Hit hit;
    Engine e = prepared (Hit::fs, 100.0f);
    auto dirty = hit.in;
    runMono (e, dirty);
    ASSERT_NE (e.gains.shapeGainHigh, 1.0f);

    e.setParameters (0.0f, 0.0f, 0.0f, 0.0f);
    e.prepare (48000.0);
    EXPECT_EQ (e.detector.envFast, 0.0f);
    EXPECT_EQ (e.detector.heldPeak, 0.0f);
    EXPECT_FALSE (e.detector.inHit);
    const auto in = noise (2000, 0.7f, 6);
    auto out = in;
    runMono (e, out);
    expectDelayed (in, out, 120);
}

TEST (EngineCore, ProcessWithoutAudioOrBeforePreparationTouchesNothing)
{
    std::vector<float> buffer = noise (64, 0.5f, 7);
    const auto original = buffer;

    Engine fresh;
    fresh.setParameters (0.0f, 100.0f, 100.0f, 1.0f);
    fresh.process (buffer.data(), buffer.data(), 64);
    EXPECT_EQ (buffer, original);

    Engine e = prepared (48000.0, 100.0f);
    e.process (nullptr, nullptr, 64);
    e.process (buffer.data(), nullptr, 0);
    EXPECT_EQ (buffer, original);
    EXPECT_EQ (e.detector.window.clock, 0u);
    EXPECT_EQ (e.lookAhead.write, 0u);
}

#if defined(__SSE__) || defined(_M_X64)
TEST (EngineCore, FloatingPointModeIsRestoredAfterEachBlock)
{
    const unsigned int before = _mm_getcsr();
    _mm_setcsr (before & ~0x8040u); // no flushing on the caller's side
    const unsigned int callers = _mm_getcsr();

    Engine e = prepared (48000.0, 100.0f);
    auto buffer = noise (512, 0.5f, 8);
    e.process (buffer.data(), nullptr, (int) buffer.size());
    // The mode, not the six sticky exception flags (bits 0-5): preparing raises "inexact" outside
    // the block, which a test running alone in its process sees for the first time here.
    EXPECT_EQ (_mm_getcsr() & ~0x3Fu, callers & ~0x3Fu);

    _mm_setcsr (before);
}
#endif

// ---- control: intake, glides, tone refresh ----------------------------------------------------

TEST (EngineControl, IntakeRoundsAndClampsTheRawValues)
{
    Engine e;
    e.prepare (48000.0);

    e.setParameters (2.4f, 150.0f, 250.0f, 0.5f);
    EXPECT_EQ (e.control.mode, 2);
    EXPECT_EQ (e.control.amountTarget, 1.0f);
    EXPECT_EQ (e.control.thrackTarget, 1.0f);
    EXPECT_EQ (e.control.airTarget, 0.0f);

    e.setParameters (2.5f, -5.0f, -250.0f, 0.51f);
    EXPECT_EQ (e.control.mode, 3);
    EXPECT_EQ (e.control.amountTarget, 0.0f);
    EXPECT_EQ (e.control.thrackTarget, -1.0f);
    EXPECT_EQ (e.control.airTarget, 1.0f);

    e.setParameters (1.0f, 100.0f, -100.0f, 1.0f);
    EXPECT_EQ (e.control.amountTarget, 1.0f);
    EXPECT_EQ (e.control.thrackTarget, -1.0f);
    e.setParameters (1.0f, 37.0f, 12.0f, 0.0f);
    EXPECT_FLOAT_EQ (e.control.amountTarget, 0.37f);
    EXPECT_FLOAT_EQ (e.control.thrackTarget, 0.12f);

    // Values that are not numbers count as zero rather than poisoning the gains.
    e.setParameters (std::nanf (""), std::nanf (""), std::nanf (""), std::nanf (""));
    EXPECT_EQ (e.control.mode, 0);
    EXPECT_EQ (e.control.amountTarget, 0.0f);
    EXPECT_EQ (e.control.thrackTarget, 0.0f);
    EXPECT_EQ (e.control.airTarget, 0.0f);
}

TEST (EngineControl, AmountAndAirGlideWithThirtyMillisecondsAtEveryRate)
{
    for (double fs : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        Engine e;
        e.prepare (fs);
        e.setParameters (0.0f, 100.0f, 0.0f, 1.0f);
        EXPECT_EQ (e.control.amountSmoothed, 0.0f);

        std::vector<float> silence ((size_t) std::lround (fs * 0.03), 0.0f);
        runMono (e, silence);
        const double expected = 1.0 - std::exp (-1.0);
        EXPECT_NEAR (e.control.amountSmoothed, expected, 0.002);
        EXPECT_NEAR (e.control.airSmoothed, expected, 0.002);

        // Re-preparation starts the glide from the previous targets, which are now reached.
        e.prepare (fs);
        EXPECT_EQ (e.control.amountSmoothed, 1.0f);
        EXPECT_EQ (e.control.airSmoothed, 1.0f);
        EXPECT_EQ (e.tone.smileAmount, 1.0f);
        EXPECT_FALSE (e.tone.smileDirty);
    }
}

TEST (EngineControl, ToneFiltersFollowAGlideEverySixteenSamples)
{
    Engine e;
    e.prepare (48000.0);
    e.setParameters (0.0f, 100.0f, 0.0f, 0.0f);

    int refreshes = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const float before = e.tone.smileAmount;
        float x = 0.0f;
        e.process (&x, nullptr, 1);
        if (e.control.refreshCounter % 16u == 0u)
        {
            ASSERT_EQ (e.tone.smileAmount, e.control.amountSmoothed) << "sample " << i;
            ++refreshes;
        }
        else
        {
            ASSERT_EQ (e.tone.smileAmount, before) << "sample " << i;
        }
    }
    EXPECT_EQ (refreshes, 125);
}

TEST (EngineControl, ToneCurveDesignedWhenTheChainComesBackSoundsAsIfDesignedAtEveryRefresh)
{
    // With the chain off the refreshes of a pitch glide only note the pitch; the curve is designed
    // when the chain comes back. An engine whose curve is designed for what every refresh noted
    // (after every block) must give the same samples, before and after amount comes up, and hold
    // the same curve.
    for (float mode : { 0.0f, 2.0f, 4.0f })
    {
        SCOPED_TRACE (mode);
        Engine lazy = prepared (48000.0, 0.0f), eager = prepared (48000.0, 0.0f);
        auto left = noise (48000, 0.4f, 21), right = noise (48000, 0.4f, 22);
        std::vector<float> outLazy[2] = { left, right }, outEager[2] = { left, right };
        bool deferred = false;
        int moves = 0;
        for (int pos = 0, b = 0; pos < (int) left.size(); ++b)
        {
            const int n = std::min (blockPattern[b % 8], (int) left.size() - pos);
            // The pitch moves while the chain is off; amount comes up, goes out and comes back.
            const float amount = pos < 12000 ? 0.0f : (pos < 24000 ? 70.0f : (pos < 36000 ? 0.0f : 40.0f));
            if ((moves == 0 && pos >= 4000) || (moves == 1 && pos >= 30000))
                lazy.pitch.pitchHz = eager.pitch.pitchHz = moves++ == 0 ? 95.0f : 140.0f;
            for (Engine* e : { &lazy, &eager })
                e->setParameters (mode, amount, 0.0f, 0.0f);
            lazy.process (outLazy[0].data() + pos, outLazy[1].data() + pos, n);
            eager.process (outEager[0].data() + pos, outEager[1].data() + pos, n);
            deferred = deferred || lazy.tone.designPending;
            if (eager.tone.designPending)
            {
                eager.tone.smile = thrack::smileFor ((int) mode, eager.tone.smileAmount, eager.tone.smilePitch, 48000.0);
                eager.tone.designPending = false;
            }
            pos += n;
        }
        EXPECT_TRUE (deferred);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_EQ (outLazy[c][i], outEager[c][i]) << "channel " << c << ", sample " << i;
        const thrack::Smile& a = lazy.tone.curve();
        const thrack::Smile& b = eager.tone.curve();
        EXPECT_EQ (a.pitchBell.b0, b.pitchBell.b0);
        EXPECT_EQ (a.top.a1, b.top.a1);
        EXPECT_EQ (a.lowCut1.b1, b.lowCut1.b1);
        EXPECT_EQ (lazy.tone.smilePitch, eager.tone.smilePitch);
    }
}

TEST (EngineControl, ToneCurveOfARefreshWhileTheChainIsOffIsTheOneItComesBackWith)
{
    for (int mode : { 0, 4 })
    {
        SCOPED_TRACE (mode);
        thrack::ToneStage t;
        t.reset (mode, 0.0f, 60.0f, 48000.0);
        t.refresh (mode, 0.0f, 95.0f, 48000.0);
        t.refresh (mode, 0.00005f, 97.5f, 48000.0);
        EXPECT_TRUE (t.designPending);
        EXPECT_EQ (t.smilePitch, 97.5f);
        EXPECT_EQ (t.smileAmount, 0.00005f);

        // Coming back: the curve of the last refresh, designed now.
        thrack::ToneStage back = t;
        back.followSwitch (0.3f);
        EXPECT_TRUE (back.on);
        EXPECT_FALSE (back.designPending);
        expectSameCurve (back.smile, thrack::smileFor (mode, 0.00005f, 97.5f, 48000.0));

        // A voicing change crossfades from that curve.
        t.modeChanged = true;
        t.refresh (1, 0.00005f, 200.0f, 48000.0);
        EXPECT_FALSE (t.designPending);
        expectSameCurve (t.fadeSmile, thrack::smileFor (mode, 0.00005f, 97.5f, 48000.0));
        expectSameCurve (t.smile, thrack::smileFor (1, 0.00005f, 200.0f, 48000.0));
    }
}

TEST (EngineControl, ModeChangeJumpsThePitchAndRefreshesTheToneWithinSixteenSamples)
{
    Engine e;
    // A fresh instance already searches the range of "Kick".
    EXPECT_EQ (e.control.mode, 0);
    EXPECT_EQ (e.pitch.minHz, 35.0f);
    EXPECT_EQ (e.pitch.maxHz, 110.0f);

    e.prepare (48000.0);
    e.setParameters (0.0f, 50.0f, 0.0f, 0.0f);
    std::vector<float> warmUp (3000, 0.0f);
    runMono (e, warmUp);

    // The counter is about to wrap: the cadence of sixteen must carry over.
    e.control.refreshCounter = 0xFFFFFFFFu - 4u;
    e.pitch.estimates[0] = 90.0f;
    e.pitch.estimateCount = 1;
    e.pitch.state = thrack::PitchFinder::capturing;

    e.setParameters (1.0f, 50.0f, 0.0f, 0.0f);
    EXPECT_EQ (e.control.mode, 1);
    EXPECT_EQ (e.pitch.pitchHz, 200.0f);
    EXPECT_EQ (e.control.pitchSmoothed, 200.0f);
    EXPECT_EQ (e.pitch.minHz, 120.0f);
    EXPECT_EQ (e.pitch.maxHz, 300.0f);
    EXPECT_EQ (e.pitch.estimateCount, 0);
    EXPECT_EQ (e.pitch.state, (int) thrack::PitchFinder::idle);
    EXPECT_TRUE (e.tone.smileDirty);

    int samples = 0;
    while (e.tone.smileDirty && samples < 32)
    {
        float x = 0.0f;
        e.process (&x, nullptr, 1);
        ++samples;
    }
    EXPECT_EQ (samples, 5);
    EXPECT_EQ (e.tone.smilePitch, 200.0f);

    expectSameCurve (e.tone.smile, thrack::smileFor (1, e.tone.smileAmount, 200.0f, 48000.0));

    // The same mode again is not re-applied: the tracked pitch stays.
    e.pitch.pitchHz = 177.0f;
    e.setParameters (1.0f, 50.0f, 0.0f, 0.0f);
    EXPECT_EQ (e.pitch.pitchHz, 177.0f);
    EXPECT_FALSE (e.tone.smileDirty);

    // Preparation keeps the mode and builds the tone for it at once.
    e.prepare (96000.0);
    EXPECT_EQ (e.control.mode, 1);
    EXPECT_EQ (e.control.pitchSmoothed, 177.0f);
    EXPECT_EQ (e.tone.smilePitch, 177.0f);
    EXPECT_FALSE (e.tone.smileDirty);
}

TEST (EngineControl, SwitchingAmountAndAirOffReturnsToTheCleanDelayedSignal)
{
    Engine e = prepared (48000.0, 0.0f, 100.0f, 1.0f);
    auto warm0 = noise (14400, 0.5f, 9), warm1 = noise (14400, 0.5f, 11);
    runStereo (e, warm0, warm1);

    // Once the glides have fallen below the threshold the stages are skipped altogether.
    e.setParameters (0.0f, 0.0f, 0.0f, 0.0f);
    std::vector<float> fade (24000, 0.0f);
    runMono (e, fade);
    ASSERT_LE (e.control.amountSmoothed, 0.0001f);
    ASSERT_LE (e.control.airSmoothed, 0.0001f);

    const auto in0 = noise (4000, 0.5f, 10);
    auto out0 = in0;
    std::vector<float> out1 (in0.size(), 0.0f);
    runStereo (e, out0, out1);
    for (size_t i = 120; i < in0.size(); ++i)
        ASSERT_EQ (out0[i], in0[i - 120]) << "sample " << i;
}

TEST (EngineControl, VoicingChangesInQuickSuccessionNeverStepTheOutput)
{
    // A sine at amount 100 through two voicing changes a few samples to a few milliseconds
    // apart (fast automation, or stepping through the choices): no sample may jump by more than
    // a sine of the output's own peak level moves, and the last voicing is reached.
    constexpr double fs = 48000.0, hz = 200.0;
    struct Case { float first, second; int gap; };
    const Case cases[] = { { 1, 2, 16 }, { 1, 2, 96 }, { 1, 2, 200 }, { 4, 0, 64 }, { 3, 4, 128 }, { 2, 4, 32 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "to " << c.first << " then " << c.second << " after " << c.gap);
        Engine e;
        e.prepare (fs);
        e.setParameters (0.0f, 100.0f, 0.0f, 0.0f);
        std::vector<float> out (48000);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (float) (0.5 * std::sin (2.0 * pi * hz * (double) i / fs));

        constexpr int changeAt = 24000;
        for (int pos = 0; pos < (int) out.size(); pos += 8)
        {
            if (pos == changeAt)
                e.setParameters (c.first, 100.0f, 0.0f, 0.0f);
            if (pos == changeAt + c.gap)
                e.setParameters (c.second, 100.0f, 0.0f, 0.0f);
            e.process (out.data() + pos, nullptr, 8);
        }

        const double peak = peakOf (out, changeAt - 4800, out.size());
        double worst = 0.0;
        for (size_t i = changeAt - 4800; i < out.size(); ++i)
            worst = std::max (worst, (double) std::fabs (out[i] - out[i - 1]));
        EXPECT_LE (worst, 1.25 * peak * 2.0 * pi * hz / fs) << "peak " << peak;
        EXPECT_EQ (e.tone.fadeLeft, 0);
        EXPECT_FALSE (e.tone.smileDirty);
        EXPECT_EQ (e.tone.smile.top.b0, thrack::smileFor (e.control.mode, e.tone.smileAmount, e.tone.smilePitch, fs).top.b0);
        EXPECT_EQ (e.control.mode, (int) c.second);
    }
}

TEST (EngineCore, ANonFiniteInputSampleDoesNotBreakTheEngineForGood)
{
    // One NaN or infinite sample from upstream: once the block that carried it is through, the
    // output is finite again and the engine shapes as before, in every part that keeps state.
    struct Case { float bad; float mode, amount, thrack, air; bool stereo; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { nan, 0, 0, 0, 0, false },     { inf, 0, 0, 50, 0, true },   { -inf, 0, 0, -50, 0, false },
        { nan, 0, 50, 50, 0, true },    { nan, 4, 100, -100, 1, true }, { inf, 2, 0, 0, 1, false },
    };
    constexpr double fs = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bad << " with mode " << c.mode << ", amount " << c.amount << ", thrack "
                                         << c.thrack << ", air " << c.air << (c.stereo ? ", stereo" : ", mono"));
        auto render = [&] (bool withBadSample) {
            Engine e;
            e.prepare (fs);
            e.setParameters (c.mode, c.amount, c.thrack, c.air);
            std::vector<float> left (96000), right;
            for (size_t i = 0; i < left.size(); ++i)
            {
                const double t = std::fmod ((double) i / fs, 0.25);
                left[i] = (float) (0.7 * std::exp (-t * 20.0) * std::sin (2.0 * pi * 70.0 * t));
            }
            if (withBadSample)
                left[24000 + 100] = c.bad;
            right = left;
            for (size_t pos = 0; pos < left.size(); pos += 500)
                e.process (left.data() + pos, c.stereo ? right.data() + pos : nullptr, 500);
            // the pitch finder listens again too, even where the audio path was not hurt
            EXPECT_TRUE (std::isfinite (e.pitch.lp2) && std::isfinite (e.pitch.trigFast) && std::isfinite (e.pitch.trigSlow));
            return left;
        };
        const auto clean = render (false), hurt = render (true);
        int nonFinite = 0;
        for (size_t i = 24500; i < hurt.size(); ++i)
            nonFinite += std::isfinite (hurt[i]) ? 0 : 1;
        EXPECT_EQ (nonFinite, 0) << "non-finite samples after the block that carried the bad one";
        // A few hits later it sounds as if nothing had happened.
        EXPECT_NEAR (dB (rms (hurt, 72000, 96000) / rms (clean, 72000, 96000)), 0.0, 0.5);
    }
}

TEST (EngineCore, AnyStateNoLongerANumberStartsTheEngineAgain)
{
    // Whichever piece of signal state holds a NaN or an infinity after a block, the engine starts
    // again from silence. Every stage runs here; one that a block leaves out keeps the state the
    // check after an earlier block found finite.
    using Poke = std::function<void (Engine&, double)>;
    const std::pair<const char*, Poke> pokes[] = {
        { "fast envelope", [] (Engine& e, double v) { e.detector.envFast = (float) v; } },
        { "held peak", [] (Engine& e, double v) { e.detector.heldPeak = (float) v; } },
        { "window prefix", [] (Engine& e, double v) { e.detector.window.prefix = (float) v; } },
        { "low band's level gain", [] (Engine& e, double v) { e.gains.levelGainLow = (float) v; } },
        { "pitch finder's accumulator", [] (Engine& e, double v) { e.pitch.accumulator = (float) v; } },
        { "pitch finder's slow trigger", [] (Engine& e, double v) { e.pitch.trigSlow = (float) v; } },
        { "split, right", [] (Engine& e, double v) { e.split.state.s2[1] = v; } },
        { "excite bell, left", [] (Engine& e, double v) { e.exciters.states.exciteBell.s1[0] = v; } },
        { "air low-pass, right", [] (Engine& e, double v) { e.exciters.states.airLowPass.s2[1] = v; } },
        { "air DC blocker, right", [] (Engine& e, double v) { e.exciters.airDcOut[1] = (float) v; } },
        { "tone low cut, right", [] (Engine& e, double v) { e.tone.states.lowCut2.s2[1] = v; } },
        { "fading tone's top, left", [] (Engine& e, double v) { e.tone.fadeTone.top.s1[0] = v; } },
    };
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity() };
    for (const auto& [what, poke] : pokes)
        for (const double v : bad)
        {
            SCOPED_TRACE (testing::Message() << what << " at " << v);
            Engine e;
            e.prepare (48000.0);
            e.setParameters (2.0f, 100.0f, 50.0f, 1.0f);
            std::vector<float> left (64, 0.25f), right (64, -0.25f);
            const auto play = [&] {
                std::fill (left.begin(), left.end(), 0.25f);
                std::fill (right.begin(), right.end(), -0.25f);
                e.process (left.data(), right.data(), 64);
            };
            for (int b = 0; b < 100; ++b) // past the glides: the tone chain and the air stage run
                play();
            poke (e, v);
            play();
            EXPECT_TRUE (std::isfinite (e.split.state.s2[1]) && std::isfinite (e.exciters.states.airLowPass.s2[1])
                         && std::isfinite (e.tone.fadeTone.top.s1[0]) && std::isfinite (e.pitch.accumulator)
                         && std::isfinite (e.detector.heldPeak) && std::isfinite (e.gains.levelGainLow) && std::isfinite (e.exciters.airDcOut[1]));
            EXPECT_EQ (e.detector.envFast, 0.0f) << "started again from silence";
        }
}

TEST (EngineControl, ToneChainGoingOutAndComingBackNeverStepsTheOutput)
{
    // "amount" pulled to 0 and raised again on a low sine: when the smoothed amount leaves or
    // reaches 0 the chain goes out or comes back, which must not click — least of all in "Vox 2",
    // whose low cut is still a 20 Hz high-pass at amount 0.
    struct Case { float mode; double hz; double fs; };
    for (const auto& c : { Case { 4, 45.0, 44100.0 }, Case { 4, 90.0, 48000.0 }, Case { 0, 55.0, 48000.0 }, Case { 1, 200.0, 96000.0 } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << ", " << c.hz << " Hz at " << c.fs);
        Engine e;
        e.prepare (c.fs);
        e.setParameters (c.mode, 60.0f, 0.0f, 0.0f);
        const int total = (int) (3.0 * c.fs);
        std::vector<float> out ((size_t) total);
        for (int i = 0; i < total; ++i)
            out[(size_t) i] = (float) (0.5 * std::sin (2.0 * pi * c.hz * i / c.fs));
        for (int pos = 0; pos < total; pos += 64)
        {
            const double t = pos / c.fs;
            e.setParameters (c.mode, t >= 1.0 && t < 2.0 ? 0.0f : 60.0f, 0.0f, 0.0f);
            e.process (out.data() + pos, nullptr, std::min (64, total - pos));
        }
        const size_t from = (size_t) (0.5 * c.fs);
        const double peak = peakOf (out, from, out.size());
        double worst = 0.0;
        for (size_t i = from; i < out.size(); ++i)
            worst = std::max (worst, (double) std::fabs (out[i] - out[i - 1]));
        EXPECT_LE (worst, 1.25 * peak * 2.0 * pi * c.hz / c.fs) << "peak " << peak;
    }
}

TEST (EngineControl, ToneSwitchesAndVoicingChangesMeetingMidFadeNeverStepTheOutput)
{
    // Amount raised again within a few milliseconds of the chain going out, or a voicing change
    // that is still crossfading when it goes out: a running fade is always finished, never cut.
    // (A 5 ms crossfade between two phases of a 45 Hz tone itself bends the wave a little: up to
    // about 1.35 times the sine's own steepest step; a cut fade gives 8 to 50 times.)
    constexpr double fs = 48000.0, hz = 45.0;
    constexpr int block = 32, total = 96000, zeroAt = 48000 / block;
    auto render = [&] (float startMode, float laterMode, int modeChangeBlock, int raiseAfterCrossing, int& crossing) {
        Engine e;
        e.prepare (fs);
        e.setParameters (startMode, 60.0f, 0.0f, 0.0f);
        std::vector<float> out (total);
        for (int i = 0; i < total; ++i)
            out[(size_t) i] = (float) (0.5 * std::sin (2.0 * pi * hz * i / fs));
        float mode = startMode, amount = 60.0f;
        crossing = -1;
        for (int b = 0; b * block < total; ++b)
        {
            if (b == zeroAt)
                amount = 0.0f;
            if (b == modeChangeBlock)
                mode = laterMode;
            if (crossing >= 0 && raiseAfterCrossing >= 0 && b == crossing + raiseAfterCrossing)
                amount = 60.0f;
            e.setParameters (mode, amount, 0.0f, 0.0f);
            e.process (out.data() + b * block, nullptr, block);
            if (crossing < 0 && b > zeroAt && ! e.tone.on)
                crossing = b;
        }
        const double peak = peakOf (out, 24000, out.size());
        double worst = 0.0;
        for (size_t i = 24000; i < out.size(); ++i)
            worst = std::max (worst, (double) std::fabs (out[i] - out[i - 1]));
        return worst / (peak * 2.0 * pi * hz / fs);
    };

    int crossing = -1;
    render (4, 4, -1, -1, crossing); // where the chain goes out when nothing else happens
    ASSERT_GT (crossing, zeroAt);
    for (int raiseAfter : { 0, 1, 2, 4 })
    {
        int c = 0;
        EXPECT_LE (render (4, 4, -1, raiseAfter, c), 1.5) << "amount raised " << raiseAfter << " blocks after the chain went out";
    }
    for (int before : { 1, 2, 3, 5 })
    {
        int c = 0;
        EXPECT_LE (render (0, 4, crossing - before, -1, c), 1.5) << "Kick to Vox 2 " << before << " blocks before the chain goes out";
    }
}

TEST (EngineCore, PeakWindowMatchesTheLargestOfItsLastSamples)
{
    // The window's peak against the plain maximum of the last `length` magnitudes, for lengths of
    // every remainder modulo the rebuild's four or eight positions at a time (and rates whose
    // 16 ms give such lengths), over noise with zeros, repeats, NaNs (passed over) and tiny and
    // huge values. The rebuild eight at a time (the AVX2 build's) beside the plain push.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int length : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 16, 17, 706, 768 })
    {
        SCOPED_TRACE (testing::Message() << "length " << length);
        thrack::PeakWindow w;
        w.prepare (length / 0.016);
        ASSERT_EQ (w.length, length);
        std::vector<float> a;
        std::minstd_rand random (17u + (unsigned) length);
        for (int i = 0; i < 6 * length + 50; ++i)
        {
            const float u = std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
            a.push_back (i % 11 == 3 ? 0.0f : i % 17 == 5 ? a.back() : i % 29 == 7 ? 1e-30f * u : i % 31 == 2 ? 1e30f * u : u);
        }
        for (size_t i = (size_t) length + 2; i < a.size(); i += 7)
            a[i] = nan; // NaN beside larger and smaller values, at every position of a group of four

        thrack::PeakWindow wide = w;
        thrack::PeakWindow::Running r = w.running(), eights = wide.running();
        for (size_t i = 0; i < a.size(); ++i)
        {
            float expected = 0.0f;
            for (size_t j = i + 1 > (size_t) length ? i + 1 - (size_t) length : 0; j <= i; ++j)
                expected = a[j] > expected ? a[j] : expected;
            ASSERT_EQ (thrack::PeakWindow::push (r, a[i]), expected) << "at " << i;
            ASSERT_EQ (thrack::PeakWindow::pushWithinRun (eights, a[i]), expected) << "eight at a time, at " << i;
            if (eights.fill == eights.length)
                thrack::PeakWindow::completeRun<thrack::Floats8> (eights);
        }
    }
}
