// The gain computer's logarithms and powers of ten against the C library's.

#include "engine/fast/Builds.h"
#include "engine/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace thrack::fastmath;

// Distance in units in the last place between two finite floats of the same sign.
int ulpsApart (float a, float b)
{
    // Equal inputs leave early. This covers 0 against -0, and two equal infinities, for which the
    // step below would be NaN.
    if (a == b)
        return 0;
    // The unit is the gap above |a|, so the order of arguments matters at powers of two. With a =
    // 1 and b one float below it, the distance is half a step, which lround takes up to 1.
    const float step = std::nextafter (std::abs (a), std::numeric_limits<float>::infinity()) - std::abs (a);
    return (int) std::lround (std::abs (a - b) / step);
}

// Ratios of levels from -200 dB to +200 dB, densely around 1 where the gain computer's
// thresholds lie, and the gain arguments it uses.
std::vector<float> ratios()
{
    std::vector<float> v;
    // The exponent db / 20 runs from -10 to 10, so the ratios span 1e-10 to 1e10.
    for (double db = -200.0; db <= 200.0; db += 0.0137)
        v.push_back ((float) std::pow (10.0, db / 20.0));
    // Steps through every float between the bounds, because the logarithm passes through 0 at 1
    // and a small absolute error there is many units in the last place.
    for (float x = 0.999f; x < 1.001f; x = std::nextafter (x, 2.0f))
        v.push_back (x);
    return v;
}

std::vector<float> arguments()
{
    std::vector<float> v;
    for (double g = -3.0; g <= 3.0; g += 0.000731)
        v.push_back ((float) g);
    // The loop steps over zero (4104 steps from -3 end near 2.4e-5), so both signed zeros are
    // added by hand.
    v.push_back (0.0f);
    v.push_back (-0.0f);
    return v;
}
} // namespace

TEST (FastMath, Log10AgreesWithTheLibrary)
{
    const auto q = ratios();
    std::vector<float> stretch (16), out (16);
    int worstScalar = 0;
    double worstStretch = 0.0;
    for (size_t i = 0; i < q.size(); ++i)
    {
        // Against the exact value rounded to float; the library's own log10f may be a unit off.
        const float expected = (float) std::log10 ((double) q[i]);
        worstScalar = std::max (worstScalar, ulpsApart (log10Of (q[i]), expected));
        stretch[i % 16] = q[i];
        if (i % 16 == 15)
        {
            thrack::baseline::log10Stretch (stretch.data(), out.data(), 16);
            for (int l = 0; l < 16; ++l)
            {
                const double e = std::log10 ((double) stretch[(size_t) l]);
                worstStretch = std::max (worstStretch, std::abs (out[(size_t) l] - e) / std::max (1.0, std::abs (e)));
            }
        }
    }
    EXPECT_LE (worstScalar, 1);
    EXPECT_LT (worstStretch, 3e-7); // a few units in the last place, absolute below 1
}

TEST (FastMath, PowersOfTenAgreeWithTheLibrary)
{
    const auto g = arguments();
    std::vector<float> stretch (16), out (16);
    int worstScalar = 0, worstStretch = 0;
    for (size_t i = 0; i < g.size(); ++i)
    {
        worstScalar = std::max (worstScalar, ulpsApart (pow10Of (g[i]), (float) std::pow (10.0, (double) g[i])));
        stretch[i % 16] = g[i];
        if (i % 16 == 15)
        {
            thrack::baseline::pow10Stretch (stretch.data(), out.data(), 16);
            for (int l = 0; l < 16; ++l)
                worstStretch = std::max (worstStretch, ulpsApart (out[(size_t) l], (float) std::pow (10.0, (double) stretch[(size_t) l])));
        }
    }
    EXPECT_LE (worstScalar, 1);
    EXPECT_LE (worstStretch, 3);
}

TEST (FastMath, ValuesOutsideThePolynomialsGoToTheLibrary)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;

    float q[16] = { 0.0f, -1.0f, inf, nan, denormal, 1.0f, 10.0f, 1e-30f, 1e30f };
    for (int l = 9; l < 16; ++l)
        q[l] = 1.0f;
    float out[16];
    thrack::baseline::log10Stretch (q, out, 16);
    EXPECT_EQ (out[0], -inf);
    EXPECT_TRUE (std::isnan (out[1]));
    EXPECT_EQ (out[2], inf);
    EXPECT_TRUE (std::isnan (out[3]));
    EXPECT_FLOAT_EQ (out[4], std::log10 (denormal));
    EXPECT_EQ (out[5], 0.0f);
    EXPECT_FLOAT_EQ (out[6], 1.0f);
    EXPECT_FLOAT_EQ (out[7], -30.0f);
    EXPECT_FLOAT_EQ (out[8], 30.0f);
    EXPECT_EQ (log10Of (0.0f), -inf);
    EXPECT_TRUE (std::isnan (log10Of (-1.0f)));

    float g[16] = { 0.0f, 40.0f, -50.0f, nan, inf, -inf, 1.0f, -1.0f };
    for (int l = 8; l < 16; ++l)
        g[l] = 0.5f;
    thrack::baseline::pow10Stretch (g, out, 16);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[1], inf);
    EXPECT_EQ (out[2], 0.0f);
    EXPECT_TRUE (std::isnan (out[3]));
    EXPECT_EQ (out[4], inf);
    EXPECT_EQ (out[5], 0.0f);
    EXPECT_FLOAT_EQ (out[6], 10.0f);
    EXPECT_FLOAT_EQ (out[7], 0.1f);
    EXPECT_EQ (pow10Of (0.0f), 1.0f);
    EXPECT_EQ (pow10Of (40.0f), inf);
}
