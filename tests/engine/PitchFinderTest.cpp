#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/DenormalGuard.h"
#include "engine/Engine.h"
#include "engine/PitchFinder.h"

using namespace thrack;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Partial
{
    double hz;
    double level;
};

// One drum hit: decaying partials, starting at zero phase so that the onset is clean.
std::vector<float> hit (double fs, double seconds, std::vector<Partial> partials, double decay = 0.15)
{
    std::vector<float> v ((size_t) (fs * seconds));
    for (size_t i = 0; i < v.size(); ++i)
    {
        const double t = (double) i / fs;
        double s = 0.0;
        for (const Partial& p : partials)
            s += p.level * std::sin (2.0 * pi * p.hz * t);
        v[i] = (float) (s * std::exp (-t / decay));
    }
    return v;
}

std::vector<float> silence (double fs, double seconds) { return std::vector<float> ((size_t) (fs * seconds), 0.0f); }

std::vector<float> noiseHit (double fs, double seconds)
{
    std::vector<float> v ((size_t) (fs * seconds));
    std::uint32_t seed = 987654321u;
    for (size_t i = 0; i < v.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double) (seed >> 8) / 8388608.0 - 1.0;
        v[i] = (float) (0.8 * noise * std::exp (-(double) i / fs / 0.15));
    }
    return v;
}

// Feeds samples and returns the sample indices (within this call) at which a hit triggered.
std::vector<long> feed (PitchFinder& p, const std::vector<float>& samples)
{
    std::vector<long> triggers;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const int before = p.state;
        p.step (samples[i]);
        if (before == PitchFinder::idle && p.state == PitchFinder::waiting)
            triggers.push_back ((long) i);
    }
    return triggers;
}

PitchFinder finderFor (int mode, double fs)
{
    PitchFinder p;
    p.setMode (spec (mode));
    p.prepare (fs);
    return p;
}

// Half a second per hit: the hit itself, then silence.
void playHit (PitchFinder& p, double fs, const std::vector<Partial>& partials)
{
    feed (p, hit (fs, 0.4, partials));
    feed (p, silence (fs, 0.1));
}
} // namespace

TEST (PitchFinder, PreparationDerivesRatesAndLengths)
{
    struct Case { double fs; int decimation; int window; int refractory; };
    for (const Case c : { Case { 44100.0, 7, 819, 6615 }, Case { 48000.0, 8, 780, 7200 }, Case { 96000.0, 16, 780, 14400 } })
    {
        PitchFinder p = finderFor (0, c.fs);
        EXPECT_EQ (p.decimation, c.decimation);
        EXPECT_EQ (p.windowSize, c.window);
        EXPECT_EQ (p.refractory, c.refractory);
        EXPECT_EQ (p.capture.size(), (size_t) c.window + 8);
        EXPECT_GE (p.correlation.size(), (size_t) c.window / 2 + 2);
        EXPECT_EQ (p.pitchHz, 60.0f); // the "Kick" row's start, kept by preparation
    }
}

TEST (PitchFinder, HitIsFollowedBy6msOfWaitingAnd130msOfCapture)
{
    // At 48 kHz: 288 samples of waiting, then 780 decimated samples of 8 (6240 samples).
    const double fs = 48000.0;
    PitchFinder p = finderFor (0, fs);
    const std::vector<float> h = hit (fs, 0.4, { { 55.0, 0.8 } });
    std::vector<int> states;
    for (float x : h)
    {
        p.step (x);
        states.push_back (p.state);
    }
    size_t t = 0;
    while (t < states.size() && states[t] != PitchFinder::waiting)
        ++t;
    ASSERT_LT (t, 10u);
    EXPECT_EQ (states[t + 287], PitchFinder::waiting);
    EXPECT_EQ (states[t + 288], PitchFinder::capturing);
    EXPECT_EQ (states[t + 6527], PitchFinder::capturing);
    EXPECT_EQ (states[t + 6528], PitchFinder::idle);
    EXPECT_EQ (p.estimateCount, 1);
}

TEST (PitchFinder, KickAt55HzIsFoundAtCommonRates)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        PitchFinder p = finderFor (0, fs);
        const std::vector<Partial> kick { { 55.0, 0.8 }, { 110.0, 0.1 } };
        playHit (p, fs, kick);
        EXPECT_NEAR (p.pitchHz, 55.0f, 0.5f);
        EXPECT_EQ (p.estimateCount, 1);
        for (int i = 0; i < 3; ++i)
            playHit (p, fs, kick);
        EXPECT_NEAR (p.pitchHz, 55.0f, 0.5f);
        EXPECT_EQ (p.state, PitchFinder::idle);
    }
}

TEST (PitchFinder, TheToneBellFollowsAKickThroughTheEngine)
{
    // "Kick" at full amount: after a few hits of a kick tuned to 55 Hz the bell of the tone curve
    // sits at 55 Hz, built from the pitch the engine's glide has brought there.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        thrack::Engine e;
        e.prepare (fs);
        e.setParameters (0.0f, 100.0f, 0.0f, 0.0f);
        std::vector<float> audio;
        for (int h = 0; h < 4; ++h)
        {
            const auto one = hit (fs, 0.4, { { 55.0, 0.8 }, { 110.0, 0.1 } });
            audio.insert (audio.end(), one.begin(), one.end());
            audio.resize (audio.size() + (size_t) (0.1 * fs), 0.0f);
        }
        for (size_t pos = 0; pos < audio.size(); pos += 512)
            e.process (audio.data() + pos, nullptr, (int) std::min<size_t> (512, audio.size() - pos));

        EXPECT_NEAR (e.pitch.pitchHz, 55.0f, 0.5f);
        EXPECT_NEAR (e.tone.smilePitch, 55.0f, 0.5f);
        const auto expected = smileFor (0, e.tone.smileAmount, e.tone.smilePitch, fs);
        EXPECT_EQ (e.tone.smile.pitchBell.b0, expected.pitchBell.b0);
        EXPECT_EQ (e.tone.smile.pitchBell.a1, expected.pitchBell.a1);
    }
}

TEST (PitchFinder, MedianOfThreeRejectsASingleWrongEstimate)
{
    const double fs = 48000.0;
    PitchFinder p = finderFor (0, fs);
    // After each hit: the single estimate, the larger of two, then the median of the last three.
    struct Step { double hz; float expected; };
    for (const Step s : { Step { 55.0, 55.0f }, Step { 90.0, 90.0f }, Step { 55.0, 55.0f }, Step { 57.0, 57.0f },
                          Step { 90.0, 57.0f }, Step { 90.0, 90.0f } })
    {
        playHit (p, fs, { { s.hz, 0.8 } });
        EXPECT_NEAR (p.pitchHz, s.expected, 0.6f) << "after a hit at " << s.hz << " Hz";
    }

    // A mode change jumps to the new row's start and forgets the history: the first estimate
    // in "Snare" is taken as it is.
    p.setMode (spec (1));
    EXPECT_EQ (p.pitchHz, 200.0f);
    playHit (p, fs, { { 150.0, 0.8 } });
    EXPECT_NEAR (p.pitchHz, 150.0f, 1.0f);
    EXPECT_EQ (p.estimateCount, 1);
}

TEST (PitchFinder, ModeChangeDropsAnUnfinishedCapture)
{
    const double fs = 48000.0;
    PitchFinder p = finderFor (0, fs);
    const std::vector<float> h = hit (fs, 0.4, { { 55.0, 0.8 } });
    feed (p, std::vector<float> (h.begin(), h.begin() + 2400)); // 50 ms: in the middle of the capture
    ASSERT_EQ (p.state, PitchFinder::capturing);
    p.setMode (spec (2));
    EXPECT_EQ (p.state, PitchFinder::idle);
    feed (p, std::vector<float> (h.begin() + 2400, h.end()));
    EXPECT_EQ (p.pitchHz, 120.0f); // "Toms" start; the rest of the hit is no new hit
}

TEST (PitchFinder, RefractoryTimeSpacesTriggersAtLeast150ms)
{
    const double fs = 48000.0;
    // Short clicks (5 ms of 1 kHz) at a fixed spacing, for two seconds. Clicks during a capture
    // or within 150 ms of the last trigger are ignored, so only every n-th click triggers.
    struct Case { double spacing; int expectedTriggers; double expectedGap; };
    for (const Case c : { Case { 0.050, 14, 0.150 }, Case { 0.100, 10, 0.200 }, Case { 0.160, 13, 0.160 } })
    {
        SCOPED_TRACE (testing::Message() << "spacing " << c.spacing);
        PitchFinder p = finderFor (0, fs);
        std::vector<float> clicks ((size_t) (fs * 2.0), 0.0f);
        const size_t every = (size_t) std::lround (fs * c.spacing);
        for (size_t start = 0; start < clicks.size(); start += every)
            for (size_t i = 0; i < 240 && start + i < clicks.size(); ++i)
                clicks[start + i] = 0.5f * (float) std::sin (2.0 * pi * 1000.0 * (double) i / fs);
        const std::vector<long> triggers = feed (p, clicks);
        EXPECT_EQ ((int) triggers.size(), c.expectedTriggers);
        for (size_t i = 1; i < triggers.size(); ++i)
        {
            const long gap = triggers[i] - triggers[i - 1];
            EXPECT_GE (gap, (long) p.refractory);
            EXPECT_NEAR ((double) gap, c.expectedGap * fs, fs * 0.001);
        }
    }

    // A click 140 ms after a trigger arrives when the capture is over but the time has not run
    // out: it is held back, and its fading envelope triggers only at the 150 ms mark.
    PitchFinder p = finderFor (0, fs);
    std::vector<float> two ((size_t) (fs * 0.4), 0.0f);
    for (size_t start : { (size_t) 0, (size_t) std::lround (fs * 0.14) })
        for (size_t i = 0; i < 240; ++i)
            two[start + i] = 0.5f * (float) std::sin (2.0 * pi * 1000.0 * (double) i / fs);
    const std::vector<long> triggers = feed (p, two);
    ASSERT_EQ (triggers.size(), 2u);
    EXPECT_EQ (triggers[1] - triggers[0], (long) p.refractory);
}

TEST (PitchFinder, CapturesWithoutAPeriodLeaveThePitch)
{
    const double fs = 48000.0;
    struct Case { const char* name; std::vector<float> samples; };
    std::vector<float> click = silence (fs, 0.5);
    for (int i = 0; i < 24; ++i)
        click[(size_t) i] = 0.5f; // a 0.5 ms click: the capture 6 ms later is silent
    for (const Case& c : { Case { "silence", silence (fs, 1.0) }, Case { "quiet hit", hit (fs, 0.5, { { 55.0, 0.0009 } }) },
                           Case { "click", click }, Case { "noise", noiseHit (fs, 0.5) } })
    {
        PitchFinder p = finderFor (0, fs);
        feed (p, c.samples);
        feed (p, silence (fs, 0.2));
        EXPECT_EQ (p.pitchHz, 60.0f) << c.name;
        EXPECT_EQ (p.estimateCount, 0) << c.name;
    }
}

TEST (PitchFinder, OctaveCheckTakesAStrongHalfFrequency)
{
    // In "Kick" (35 ... 110 Hz) a 32 Hz period is longer than the longest lag searched, so the
    // correlation finds 64 Hz; a strong 32 Hz partial then halves the estimate.
    const double fs = 48000.0;
    struct Case { double subLevel; float expected; };
    for (const Case c : { Case { 0.0, 64.0f }, Case { 0.02, 64.0f }, Case { 0.25, 32.0f } })
    {
        PitchFinder p = finderFor (0, fs);
        playHit (p, fs, { { 64.0, 0.6 }, { 32.0, c.subLevel } });
        EXPECT_NEAR (p.pitchHz, c.expected, 0.6f) << "32 Hz level " << c.subLevel;
    }

    // Below 0.9 * minHz the half is never taken: 28 Hz under "Kick"'s 35 Hz floor.
    PitchFinder p = finderFor (0, fs);
    playHit (p, fs, { { 56.0, 0.6 }, { 28.0, 0.25 } });
    EXPECT_GT (p.pitchHz, 50.0f);
}

TEST (PitchFinder, SteadyToneNeverTriggers)
{
    // A tone that fades in slowly (74 dB over a second) and then holds for three seconds.
    const double fs = 48000.0;
    PitchFinder p = finderFor (3, fs);
    std::vector<float> tone ((size_t) (fs * 4.0));
    for (size_t i = 0; i < tone.size(); ++i)
    {
        const double t = (double) i / fs;
        const double level = 0.5 * std::pow (10.0, -74.0 * std::max (0.0, 1.0 - t) / 20.0);
        tone[i] = (float) (level * std::sin (2.0 * pi * 150.0 * t));
    }
    EXPECT_TRUE (feed (p, tone).empty());
    EXPECT_EQ (p.pitchHz, 200.0f); // the "Vox" start
}

TEST (PitchFinder, TriggersAfterAnArbitrarilyLongPause)
{
    const double fs = 48000.0;
    PitchFinder p = finderFor (0, fs);
    p.sinceTrigger = INT_MAX - 3; // as if it had waited for ever
    feed (p, silence (fs, 0.01));
    EXPECT_GE (p.sinceTrigger, 0);
    playHit (p, fs, { { 55.0, 0.8 } });
    EXPECT_NEAR (p.pitchHz, 55.0f, 0.5f);
}

TEST (PitchFinder, TheEngineHandsOffStretchByStretchAsOneSampleAtATime)
{
    // The engine runs the finder's trigger, capture and analysis once per stretch, after the
    // envelopes; its state after every block, and the pitch glide that follows the estimates, must
    // be those of the finder stepped one sample at a time on the same (mono) signal. Hits of
    // several tunings and lengths, with pauses shorter and longer than the refractory time, in
    // blocks of awkward lengths, so that triggers, captures and analyses fall anywhere in a stretch.
    const double fs = 48000.0;
    for (int mode : { 0, 1, 2, 3, 4 })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        // Tunings across the voicing's search range.
        std::vector<float> audio;
        int h = 0;
        for (const double where : { 0.3, 0.6, 0.1, 0.9, 0.5, 0.3 })
        {
            const double hz = spec (mode).minHz + where * (spec (mode).maxHz - spec (mode).minHz);
            const auto one = hit (fs, 0.14 + 0.03 * h, { { hz, 0.8 }, { 2.0 * hz, 0.2 } }, 0.08);
            audio.insert (audio.end(), one.begin(), one.end());
            audio.resize (audio.size() + (size_t) (fs * (h++ % 2 == 0 ? 0.02 : 0.2)), 0.0f);
        }
        const auto noise = noiseHit (fs, 0.3);
        audio.insert (audio.end(), noise.begin(), noise.end());

        thrack::Engine e;
        e.prepare (fs);
        e.setParameters ((float) mode, 40.0f, 0.0f, 0.0f);
        PitchFinder p = finderFor (mode, fs);
        float glide = e.control.pitchSmoothed;
        const float kPitch = e.control.controlStep * 0.5f;

        constexpr int blocks[] = { 1, 7, 64, 500, 16, 3, 1024, 129 };
        std::vector<float> block;
        int estimates = 0;
        for (size_t pos = 0, b = 0; pos < audio.size(); ++b)
        {
            const size_t len = std::min<size_t> ((size_t) blocks[b % 8], audio.size() - pos);
            block.assign (audio.begin() + (long) pos, audio.begin() + (long) (pos + len));
            e.process (block.data(), nullptr, (int) len);
            {
                thrack::DenormalGuard guard; // as in the engine
                for (size_t i = pos; i < pos + len; ++i)
                {
                    p.step (audio[i]);
                    glide += (p.pitchHz - glide) * kPitch;
                }
            }
            pos += len;

            ASSERT_EQ (e.pitch.state, p.state) << "at " << pos;
            ASSERT_EQ (e.pitch.sinceTrigger, p.sinceTrigger) << "at " << pos;
            ASSERT_EQ (e.pitch.countdown, p.countdown) << "at " << pos;
            ASSERT_EQ (e.pitch.writeIndex, p.writeIndex) << "at " << pos;
            ASSERT_EQ (e.pitch.subCount, p.subCount) << "at " << pos;
            ASSERT_EQ (e.pitch.accumulator, p.accumulator) << "at " << pos;
            ASSERT_EQ (e.pitch.lp2, p.lp2) << "at " << pos;
            ASSERT_EQ (e.pitch.trigFast, p.trigFast) << "at " << pos;
            ASSERT_EQ (e.pitch.trigSlow, p.trigSlow) << "at " << pos;
            ASSERT_EQ (e.pitch.estimateCount, p.estimateCount) << "at " << pos;
            ASSERT_EQ (e.pitch.pitchHz, p.pitchHz) << "at " << pos;
            ASSERT_EQ (e.control.pitchSmoothed, glide) << "at " << pos;
            estimates = p.estimateCount;
        }
        EXPECT_GE (estimates, 3) << "got " << estimates; // the analyses did run
    }
}
