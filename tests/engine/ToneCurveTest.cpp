#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/ModeTable.h"

using namespace thrack;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Magnitude response of one section at f, in dB, from its coefficients.
double dbAt (const Biquad& c, double f, double fs)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / fs); // z^-1
    const std::complex<double> num = c.b0 + c.b1 * z1 + c.b2 * z1 * z1;
    const std::complex<double> den = 1.0 + c.a1 * z1 + c.a2 * z1 * z1;
    return 20.0 * std::log10 (std::abs (num / den));
}

bool stable (const Biquad& c)
{
    return std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::abs (c.a2) < 1.0
           && std::abs (c.a1) < 1.0 + c.a2;
}

// Response of the whole chain as it runs: low cut (when on), the two bells, top (when on).
double chainDbAt (const Smile& s, double f, double fs)
{
    double db = dbAt (s.pitchBell, f, fs) + dbAt (s.dipBell, f, fs);
    if (s.lowCutOn)
        db += dbAt (s.lowCut1, f, fs) + dbAt (s.lowCut2, f, fs);
    if (s.topOn)
        db += dbAt (s.top, f, fs);
    return db;
}

enum Mode { kick, snare, toms, vox, vox2 };
} // namespace

TEST (ToneCurve, KickGainsScaleInDecibelsWithAmount)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (float amount : { 1.0f, 0.5f })
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << " amount " << amount);
            const Smile s = smileFor (kick, amount, 60.0f, fs);

            // Bell on the tracked pitch: +2.5 dB at its centre, and the centre is its peak.
            EXPECT_NEAR (dbAt (s.pitchBell, 60.0, fs), 2.5 * amount, 1e-6);
            EXPECT_LT (dbAt (s.pitchBell, 50.0, fs), dbAt (s.pitchBell, 60.0, fs));
            EXPECT_LT (dbAt (s.pitchBell, 72.0, fs), dbAt (s.pitchBell, 60.0, fs));

            // Low-mid dip: -9 dB at 200 Hz, its deepest point.
            EXPECT_NEAR (dbAt (s.dipBell, 200.0, fs), -9.0 * amount, 1e-6);
            EXPECT_GT (dbAt (s.dipBell, 170.0, fs), dbAt (s.dipBell, 200.0, fs));
            EXPECT_GT (dbAt (s.dipBell, 235.0, fs), dbAt (s.dipBell, 200.0, fs));

            // High shelf: the full +4 dB at the top, half of it at the 3 kHz corner, nothing at DC.
            ASSERT_TRUE (s.topOn);
            EXPECT_NEAR (dbAt (s.top, fs / 2, fs), 4.0 * amount, 1e-6);
            EXPECT_NEAR (dbAt (s.top, 3000.0, fs), 2.0 * amount, 1e-6);
            EXPECT_NEAR (dbAt (s.top, 0.0, fs), 0.0, 1e-9);

            EXPECT_FALSE (s.lowCutOn);
        }
}

TEST (ToneCurve, EachModeHasItsOwnTopFilterAndOnlyVox2CutsLows)
{
    const double fs = 48000.0;
    for (int mode = kick; mode <= vox2; ++mode)
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        const Spec& row = spec (mode);
        const Smile s = smileFor (mode, 1.0f, row.startHz, fs);

        ASSERT_TRUE (s.topOn);
        if (mode == toms || mode == vox)
        {
            // A bell: full gain at its centre, none at DC or Nyquist.
            EXPECT_NEAR (dbAt (s.top, row.topHz, fs), row.topDb, 1e-6);
            EXPECT_NEAR (dbAt (s.top, fs / 2, fs), 0.0, 1e-6);
        }
        else
        {
            // A shelf: full gain at Nyquist, half at its corner.
            EXPECT_NEAR (dbAt (s.top, fs / 2, fs), row.topDb, 1e-6);
            EXPECT_NEAR (dbAt (s.top, row.topHz, fs), row.topDb / 2, 1e-6);
        }
        EXPECT_NEAR (dbAt (s.top, 0.0, fs), 0.0, 1e-9);
        EXPECT_EQ (s.lowCutOn, mode == vox2);
    }
}

TEST (ToneCurve, VoiceModesIgnoreTheTrackedPitch)
{
    const double fs = 48000.0;
    for (int mode : { vox, vox2 })
        for (float pitch : { 80.0f, 200.0f, 400.0f })
        {
            const Smile s = smileFor (mode, 1.0f, pitch, fs);
            for (double f : { 50.0, 100.0, 200.0, 400.0, 500.0, 1000.0 })
            {
                EXPECT_NEAR (dbAt (s.pitchBell, f, fs), 0.0, 1e-9) << "mode " << mode << " pitch " << pitch;
                EXPECT_NEAR (dbAt (s.dipBell, f, fs), 0.0, 1e-9) << "mode " << mode;
            }
        }
}

TEST (ToneCurve, Vox2LowCutCornerFollowsAmount)
{
    // Fourth-order Butterworth: -3.01 dB at the corner, -24.1 dB an octave below, flat above.
    struct Case { float amount; double corner; };
    for (const Case c : { Case { 0.0f, 20.0 }, Case { 0.0001f, 20.01 }, Case { 0.5f, 70.0 }, Case { 1.0f, 120.0 } })
        for (double fs : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (testing::Message() << "amount " << c.amount << " fs " << fs);
            const Smile s = smileFor (vox2, c.amount, 200.0f, fs);
            ASSERT_TRUE (s.lowCutOn);
            auto cut = [&] (double f) { return dbAt (s.lowCut1, f, fs) + dbAt (s.lowCut2, f, fs); };
            EXPECT_NEAR (cut (c.corner), -3.0103, 0.02);
            EXPECT_NEAR (cut (c.corner / 2), -24.10, 0.1);
            EXPECT_NEAR (cut (c.corner * 4), 0.0, 0.01);
        }
}

TEST (ToneCurve, NoAmountIsFlatAndAmountIsClamped)
{
    const double fs = 48000.0;
    for (int mode = kick; mode <= vox2; ++mode)
    {
        const Smile none = smileFor (mode, 0.0f, 90.0f, fs);
        const Smile below = smileFor (mode, -0.5f, 90.0f, fs);
        const Smile full = smileFor (mode, 1.0f, 90.0f, fs);
        const Smile above = smileFor (mode, 3.0f, 90.0f, fs);
        for (double f : { 30.0, 90.0, 200.0, 1000.0, 3000.0, 10000.0 })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " f " << f);
            // At amount 0 only "Vox 2" changes anything, through its 20 Hz low cut.
            const double expectedNone = mode == vox2 ? dbAt (none.lowCut1, f, fs) + dbAt (none.lowCut2, f, fs) : 0.0;
            EXPECT_NEAR (chainDbAt (none, f, fs), expectedNone, 1e-9);
            EXPECT_NEAR (chainDbAt (below, f, fs), chainDbAt (none, f, fs), 1e-12);
            EXPECT_NEAR (chainDbAt (above, f, fs), chainDbAt (full, f, fs), 1e-12);
        }
    }
}

TEST (ToneCurve, FrequenciesAreHeldBelowTheCeiling)
{
    // "Toms" has the highest table frequency (7200 Hz); at 8 kHz its bell sits at 0.45 fs.
    {
        const double fs = 8000.0;
        const Smile s = smileFor (toms, 1.0f, 120.0f, fs);
        EXPECT_NEAR (dbAt (s.top, 3600.0, fs), 3.0, 1e-6);
        EXPECT_GT (dbAt (s.top, 3600.0, fs), dbAt (s.top, 3400.0, fs));
        EXPECT_GT (dbAt (s.top, 3600.0, fs), dbAt (s.top, 3900.0, fs));
    }
    // A pitch above the ceiling is held there; one below 1 Hz is taken as 1 Hz.
    {
        const double fs = 48000.0;
        const Smile high = smileFor (kick, 1.0f, 30000.0f, fs);
        EXPECT_NEAR (dbAt (high.pitchBell, 21600.0, fs), 2.5, 1e-6);
        const Smile low = smileFor (kick, 1.0f, 0.0f, fs);
        const Smile one = smileFor (kick, 1.0f, 1.0f, fs);
        EXPECT_EQ (low.pitchBell.b0, one.pitchBell.b0);
        EXPECT_EQ (low.pitchBell.a1, one.pitchBell.a1);
        EXPECT_EQ (low.pitchBell.a2, one.pitchBell.a2);
    }
    // Every set stays stable at low rates and with extreme pitches.
    for (double fs : { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 192000.0 })
        for (int mode = kick; mode <= vox2; ++mode)
            for (float pitch : { -5.0f, 0.5f, 60.0f, 5000.0f, 1e6f })
                for (float amount : { 0.0f, 0.5f, 1.0f })
                {
                    const Smile s = smileFor (mode, amount, pitch, fs);
                    SCOPED_TRACE (testing::Message() << "fs " << fs << " mode " << mode << " pitch " << pitch);
                    EXPECT_TRUE (stable (s.pitchBell));
                    EXPECT_TRUE (stable (s.dipBell));
                    EXPECT_TRUE (stable (s.top));
                    EXPECT_TRUE (stable (s.lowCut1));
                    EXPECT_TRUE (stable (s.lowCut2));
                }
}

TEST (ToneCurve, ChainCarriesItsStateAcrossRecomputedSets)
{
    // A slow sweep of the amount, recomputing every 16 samples as the engine does, stays as
    // smooth as the sine it filters: no sample-to-sample jump beyond what the sine itself makes.
    const double fs = 48000.0;
    ToneState st;
    Smile s = smileFor (kick, 0.0f, 60.0f, fs);
    float previous = 0.0f;
    float largestStep = 0.0f;
    const int total = 48000;
    for (int i = 0; i < total; ++i)
    {
        if (i % 16 == 0)
            s = smileFor (kick, (float) i / total, 60.0f, fs);
        const float x = 0.5f * (float) std::sin (2.0 * pi * 100.0 * i / fs);
        const float y = runTone (s, st, x);
        if (i > 0)
            largestStep = std::max (largestStep, std::abs (y - previous));
        previous = y;
    }
    // A 100 Hz sine of 0.5 moves at most 0.0066 per sample; +/- a few dB of tone keep that order.
    EXPECT_LT (largestStep, 0.012f);
}
