#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/Engine.h"
#include "engine/Exciters.h"

using namespace thrack;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::vector<float> sine (double hz, float level, double fs, int n)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = level * (float) std::sin (2.0 * pi * hz * i / fs);
    return v;
}

// Drum-like test material: decaying noise bursts with a low thump, four hits per second.
std::vector<float> drums (double fs, int n)
{
    std::vector<float> v ((size_t) n);
    std::uint32_t seed = 12345u;
    const int period = (int) (fs / 4);
    for (int i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double) (seed >> 8) / 8388608.0 - 1.0;
        const double t = (double) (i % period) / fs;
        v[(size_t) i] = (float) (std::exp (-t / 0.05) * (0.7 * noise + 0.5 * std::sin (2.0 * pi * 60.0 * t)));
    }
    return v;
}

double rms (const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (v.size() - from));
}

bool stable (const Biquad& c)
{
    return std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::abs (c.a2) < 1.0
           && std::abs (c.a1) < 1.0 + c.a2;
}

Exciters designedFor (double fs)
{
    Exciters e;
    e.design (fs);
    e.reset();
    return e;
}
} // namespace

TEST (Exciters, SilenceStaysSilentWithAirAndAmountOn)
{
    Exciters e = designedFor (48000.0);
    for (int i = 0; i < 48000; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float y = e.air (ch, e.harmonics (ch, 0.0f, 1.0f), 1.0f);
            ASSERT_EQ (y, 0.0f) << "sample " << i;
        }
}

TEST (Exciters, SaturatedBandAddsTheClampConstantsThenTheDcBlockerRemovesThem)
{
    // A loud 1 kHz sine drives |4 b| far beyond 1.5. The band b is followed beside the stage with
    // its own fixed filters; wherever it is beyond the clamp the shaper must add exactly
    // 0.0675 * 0.25 * amount (positive excursions) or 0.6075 * 0.25 * amount (negative ones)
    // before the DC blocker.
    const double fs = 48000.0;
    const std::vector<float> in = sine (1000.0, 0.9f, fs, 48000);
    for (float amount : { 1.0f, 0.4f })
    {
        SCOPED_TRACE (testing::Message() << "amount " << amount);
        Exciters e = designedFor (fs);
        BiquadState hp, bell, lp;
        int atPositive = 0, atNegative = 0;
        double addedLate = 0.0, shapedLate = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float band = runBiquad (e.exciteLowPass, lp, runBiquad (e.exciteBell, bell, runBiquad (e.exciteHighPass, hp, in[i])));
            const float y = e.harmonics (0, in[i], amount);
            const float shaped = e.exciteDcIn[0]; // the shaper's output, before the blocker
            if (4.0f * band >= 1.5f)
            {
                ++atPositive;
                ASSERT_NEAR (shaped, 0.0675f * 0.25f * amount, 1e-7f) << "sample " << i;
            }
            else if (4.0f * band <= -1.5f)
            {
                ++atNegative;
                ASSERT_NEAR (shaped, 0.6075f * 0.25f * amount, 1e-7f) << "sample " << i;
            }
            if (i >= in.size() / 2)
            {
                addedLate += y - in[i];
                shapedLate += shaped;
            }
        }
        EXPECT_GT (atPositive, 10000);
        EXPECT_GT (atNegative, 10000);
        // The shaped band carries a large DC offset; what reaches the output has none.
        const double half = (double) in.size() / 2;
        EXPECT_GT (shapedLate / half, 0.05 * amount);
        EXPECT_LT (std::abs (addedLate / half), 1e-3 * amount);
    }
}

TEST (Exciters, HarmonicsScaleLinearlyWithAmount)
{
    const double fs = 48000.0;
    const std::vector<float> in = sine (700.0, 0.08f, fs, 9600); // |4 b| stays below the clamp
    std::vector<float> added[3];
    const float amounts[3] = { 0.0f, 0.25f, 1.0f };
    for (int a = 0; a < 3; ++a)
    {
        Exciters e = designedFor (fs);
        for (float x : in)
            added[a].push_back (e.harmonics (1, x, amounts[a]) - x);
    }
    double largest = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ (added[0][i], 0.0f); // amount 0 leaves the signal bit-exact
        EXPECT_NEAR (added[2][i], 4.0f * added[1][i], 2e-6f);
        largest = std::max (largest, (double) std::abs (added[2][i]));
    }
    EXPECT_GT (largest, 1e-3); // there is something to compare
}

TEST (Exciters, AirShelfLiftsTheTopAndCrossfadesWithTheSwitch)
{
    // Quiet sines keep the exciter band far below its drive, so this measures the shelf alone.
    const double fs = 48000.0;
    struct Case { double hz; float mix; double expectedDb; double tolerance; };
    for (const Case c : { Case { 100.0, 1.0f, 0.0, 0.05 }, Case { 14000.0, 1.0f, 4.5, 0.2 },
                          Case { 14000.0, 0.0f, 0.0, 1e-6 } })
    {
        Exciters e = designedFor (fs);
        const std::vector<float> in = sine (c.hz, 0.005f, fs, 24000);
        std::vector<float> out;
        for (float x : in)
            out.push_back (e.air (0, x, c.mix));
        EXPECT_NEAR (20.0 * std::log10 (rms (out, 4800) / rms (in, 4800)), c.expectedDb, c.tolerance)
            << c.hz << " Hz, mix " << c.mix;
    }

    // Halfway through the crossfade the result lies halfway between dry and fully on.
    Exciters on = designedFor (fs), half = designedFor (fs);
    const std::vector<float> in = drums (fs, 12000);
    for (float x : in)
    {
        const float full = on.air (0, x, 1.0f);
        EXPECT_NEAR (half.air (0, x, 0.5f), x + 0.5f * (full - x), 1e-6f);
    }
}

TEST (Exciters, LowSampleRatesStayStableAndBounded)
{
    for (double fs : { 6000.0, 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << "fs " << fs);
        Exciters e = designedFor (fs);
        for (const Biquad* b : { &e.exciteHighPass, &e.exciteBell, &e.exciteLowPass, &e.airShelf, &e.airHighPass, &e.airLowPass })
            EXPECT_TRUE (stable (*b));
        EXPECT_GT (e.dcPole, 0.99f);
        EXPECT_LT (e.dcPole, 1.0f);

        // One second of loud drums through both stages at full amount and air.
        const std::vector<float> in = drums (fs, (int) fs);
        float peak = 0.0f;
        bool finite = true;
        for (float x : in)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float y = e.air (ch, e.harmonics (ch, x, 1.0f), 1.0f);
                finite = finite && std::isfinite (y);
                peak = std::max (peak, std::abs (y));
            }
        EXPECT_TRUE (finite);
        EXPECT_LT (peak, 4.0f);
    }

    // The whole engine at the low rates, every voicing at full amount with air and attack.
    for (double fs : { 8000.0, 11025.0, 16000.0, 22050.0 })
        for (int mode = 0; mode < 5; ++mode)
        {
            SCOPED_TRACE (testing::Message() << "engine at " << fs << ", mode " << mode);
            thrack::Engine engine;
            engine.prepare (fs);
            engine.setParameters ((float) mode, 100.0f, 100.0f, 1.0f);
            std::vector<float> left = drums (fs, (int) fs), right = left;
            engine.process (left.data(), right.data(), (int) left.size());
            float peak = 0.0f;
            bool finite = true;
            for (size_t i = 0; i < left.size(); ++i)
            {
                finite = finite && std::isfinite (left[i]) && std::isfinite (right[i]);
                peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
            }
            EXPECT_TRUE (finite);
            EXPECT_LT (peak, 10.0f);
        }

    // From 44.1 kHz up the ceiling leaves the fixed filters where they are.
    for (double fs : { 44100.0, 96000.0 })
    {
        const Exciters e = designedFor (fs);
        const Biquad lp = designLowPass (7500.0, 1.41421356, fs);
        EXPECT_EQ (e.airLowPass.b0, lp.b0);
        EXPECT_EQ (e.airLowPass.a1, lp.a1);
        EXPECT_EQ (e.airLowPass.a2, lp.a2);
    }
}
