/*
 * Checks a true-peak meter that keeps recent samples in a history and reads a peak on each step
 * from a 32-tap, four-phase filter. The first test inspects the coefficients and the cleared
 * state; the others feed signals of known peak through step. Each test builds its own meter, since
 * readings depend on earlier input.
 */
#include "family/TruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const double pi = 3.14159265358979323846;

TEST (TruePeak, PhasesAreNormalisedAroundTheCentreTap)
{
    const family::TruePeak tp;

    // Coefficients are stored as 4 * tap + phase, so 63 is tap 15 of phase 3.
    EXPECT_EQ (tp.coef[63], 1.0f);
    EXPECT_NEAR (tp.coef[62], 0.899394, 2e-6);
    EXPECT_NEAR (tp.coef[64], 0.899394, 2e-6);
    EXPECT_NEAR (tp.coef[61], 0.634020, 2e-6);
    EXPECT_NEAR (tp.coef[65], 0.634020, 2e-6);
    EXPECT_NEAR (tp.coef[60], 0.297361, 2e-6);
    EXPECT_NEAR (tp.coef[66], 0.297361, 2e-6);
    EXPECT_EQ (tp.coef[127], 0.0f);

    for (int k = 0; k < 32; ++k)
    {
        if (k == 15)
            continue;
        EXPECT_NEAR (tp.coef[4 * k + 3], 0.0f, 1e-16f) << "tap " << k;
    }

    for (int p = 0; p < 4; ++p)
    {
        // Each phase must sum to one, or a constant input would read differently between samples.
        double sum = 0.0;
        for (int k = 0; k < 32; ++k)
            sum += tp.coef[4 * k + p];
        EXPECT_NEAR (sum, 1.0, 1e-6) << "phase " << p;
    }

    EXPECT_EQ (tp.pos, 0);
    for (float h : tp.hist)
        EXPECT_EQ (h, 0.0f);
}

TEST (TruePeak, ConstantInputReadsItsOwnLevelOnceTheHistoryIsFull)
{
    family::TruePeak tp;
    for (int i = 0; i < 32; ++i)
        tp.step (0.5f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (tp.step (0.5f), 0.5f, 1e-6f) << i;
}

TEST (TruePeak, ImpulseReadsFullScaleOnItsSampleAndAtTheCentreTap)
{
    family::TruePeak tp;
    std::vector<float> out;
    out.push_back (tp.step (1.0f));
    for (int i = 1; i < 40; ++i)
        out.push_back (tp.step (0.0f));

    // Index 0 reads full scale before the impulse reaches the centre tap, 15 steps later.
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[15], 1.0f);
    for (int i = 1; i < 40; ++i)
    {
        if (i == 15)
            continue;
        EXPECT_LT (out[(size_t) i], 0.95f) << i;
    }
    EXPECT_NEAR (out[16], 0.899394f, 1e-5f); // the tap right after the centre
    EXPECT_EQ (out[33], 0.0f);               // gone from the history
}

TEST (TruePeak, QuarterRateSineBetweenItsSamplesReadsFullScale)
{
    // Every other interval holds a crest of the sine (between two samples of the same sign);
    // the others hold a zero crossing and read the sample magnitude.
    family::TruePeak tp;
    std::vector<float> d;
    for (int i = 0; i < 256; ++i)
    {
        // The samples run +0.707, +0.707, -0.707, -0.707, so none lands on a crest.
        const float x = (float) std::sin (0.5 * pi * i + 0.25 * pi);
        ASSERT_NEAR (std::abs (x), 0.70711f, 1e-5f);
        d.push_back (tp.step (x));
    }
    for (size_t i = 32; i + 1 < d.size(); ++i)
    {
        EXPECT_NEAR (std::max (d[i], d[i + 1]), 1.00005f, 2e-4f) << i;
        EXPECT_GE (std::min (d[i], d[i + 1]), 0.70710f) << i;
    }
}

TEST (TruePeak, SineAt997HzReadsItsAmplitude)
{
    family::TruePeak tp;
    float highest = 0.0f;
    // One second holds 997 whole cycles; sample 12000 falls at 249.25 cycles, exactly on a crest,
    // so a higher reading would be overshoot.
    for (int i = 0; i < 48000; ++i)
        highest = std::max (highest, tp.step ((float) (0.5 * std::sin (2.0 * pi * 997.0 * i / 48000.0))));
    EXPECT_NEAR (highest, 0.5f, 1e-6f);
}
} // namespace
