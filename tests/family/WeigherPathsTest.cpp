// The two builds of the stereo K-weighting loop (baseline and AVX2) give the same powers and leave
// the same filter states, block after block; each build on its own is what the other tests run.

#include <gtest/gtest.h>

#include "family/IoStage.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using Path = family::InstructionSet;

juce::AudioBuffer<float> signal (int n, int kind)
{
    juce::AudioBuffer<float> b (2, n);
    std::uint32_t seed = 12345u + (std::uint32_t) kind;
    for (int i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
        const float sine = (float) std::sin (0.05 * i);
        const float left = kind == 0 ? 0.5f * noise : (kind == 1 ? sine : (i % 700 < 20 ? 0.9f * noise : 1e-4f * noise));
        b.setSample (0, i, left);
        b.setSample (1, i, kind == 1 ? -0.3f * sine + 0.01f * noise : 0.7f * left - 0.2f * noise);
    }
    return b;
}

// The cascade of one channel, as the weigher's records hold it: each section's state update
// with the output substituted (c1 = b1 - a1 b0, c2 = b2 - a2 b0).
struct PlainWeigher
{
    const family::IoStage::Weigher& w;
    double shelf[2][2] {}, hp[2][2] {};

    double power (const juce::AudioBuffer<float>& b)
    {
        const int used = std::min (b.getNumChannels(), 2), n = b.getNumSamples();
        double sum = 0.0;
        for (int c = 0; c < used; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double x = b.getSample (c, i);
                const double shelved = w.shelfB0 * x + shelf[c][0];
                const double s1 = ((w.shelfB1 - w.shelfA1 * w.shelfB0) * x + shelf[c][1]) - w.shelfA1 * shelf[c][0];
                shelf[c][1] = (w.shelfB2 - w.shelfA2 * w.shelfB0) * x - w.shelfA2 * shelf[c][0];
                shelf[c][0] = s1;
                const double y = w.hpB0 * shelved + hp[c][0];
                const double h1 = ((w.hpB1 - w.hpA1 * w.hpB0) * shelved + hp[c][1]) - w.hpA1 * hp[c][0];
                hp[c][1] = (w.hpB2 - w.hpA2 * w.hpB0) * shelved - w.hpA2 * hp[c][0];
                hp[c][0] = h1;
                sum += y * y;
            }
        return sum / ((double) n * used);
    }
};
} // namespace

TEST (WeigherPaths, AvxAndBaselineBuildsAgreeExactly)
{
    if (! family::processorRuns (Path::avx2))
        GTEST_SKIP() << "no AVX2 on this processor: the baseline build is the only one";

    // Block lengths, taken in turn: the short ones are where the AVX2 build fills and empties its
    // pipeline (two samples each way) or takes the plain form (one sample); the mixed run changes
    // length from block to block, with the filter states carried across.
    const std::vector<std::vector<int>> blockLengths = { { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 }, { 7 }, { 64 }, { 512 },
                                                         { 2, 3, 5, 1, 4, 63, 6, 9, 64 } };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int kind = 0; kind < 3; ++kind)
            for (const auto& lengths : blockLengths)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, signal " << kind << ", blocks of " << testing::PrintToString (lengths));
                family::IoStage::Weigher baseline, avx2;
                baseline.build = Path::baseline;
                avx2.build = Path::avx2;
                const auto all = signal (4096, kind);
                size_t next = 0;
                for (int start = 0, block = lengths[0]; start + block <= all.getNumSamples();
                     start += block, block = lengths[++next % lengths.size()])
                {
                    juce::AudioBuffer<float> view (const_cast<float* const*> (all.getArrayOfReadPointers()), 2, start, block);
                    const double p0 = baseline.power (view, rate);
                    const double p1 = avx2.power (view, rate);
                    ASSERT_EQ (p0, p1);
                }
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < 2; ++k)
                    {
                        EXPECT_EQ (baseline.shelfState (c, k), avx2.shelfState (c, k));
                        EXPECT_EQ (baseline.hpState (c, k), avx2.hpState (c, k));
                    }
            }
}

TEST (WeigherPaths, NonFiniteSampleAnywhereInTheBlockClearsTheFiltersInEachBuild)
{
    // Each position in its own block: the first two and last two samples are the ones the AVX2
    // build runs outside its pipelined loop. Afterwards the weigher measures as a fresh one.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (Path path : { Path::baseline, Path::avx2 })
    {
        if (! family::processorRuns (path))
            continue;
        for (int n : { 2, 3, 5, 64 })
            for (int at : { 0, 1, n / 2, n - 2, n - 1 })
                for (float bad : { nan, inf, -inf })
                    for (int channel = 0; channel < 2; ++channel)
                    {
                        SCOPED_TRACE (testing::Message() << (path == Path::avx2 ? "AVX2" : "baseline") << ", " << n << " samples, "
                                                         << bad << " at " << at << " in channel " << channel);
                        family::IoStage::Weigher w, fresh;
                        w.build = fresh.build = path;
                        auto block = signal (n, 0);
                        w.power (block, 48000.0);
                        block.setSample (channel, at, bad);
                        EXPECT_TRUE (std::isnan (w.power (block, 48000.0)));
                        for (int c = 0; c < 2; ++c)
                            for (int k = 0; k < 2; ++k)
                            {
                                EXPECT_EQ (w.shelfState (c, k), 0.0);
                                EXPECT_EQ (w.hpState (c, k), 0.0);
                            }
                        const auto next = signal (n, 1);
                        EXPECT_EQ (w.power (next, 48000.0), fresh.power (next, 48000.0));
                    }
    }
}

TEST (WeigherPaths, TinyStatesAreSetToZeroAlikeInEachBuild)
{
    // States far below anything audible (and denormals) left after a block are set to zero;
    // larger ones stay as they are. Both builds do this as they store the states, and must leave
    // the same states as each other whatever the block length.
    const double start[2][4] = { { 1e-300, -1e-31, 5e-30, -2e-29 }, { 0.25, 1e-310, -0.0, 1e-20 } };
    for (int n : { 1, 3, 4, 5, 64 })
    {
        SCOPED_TRACE (testing::Message() << n << " samples of silence");
        juce::AudioBuffer<float> silence (2, n);
        silence.clear();
        double after[2][2][2][2] = {}; // [build][shelf or high-pass][channel][state]
        for (Path path : { Path::baseline, Path::avx2 })
        {
            const int b = path == Path::avx2 ? 1 : 0;
            if (! family::processorRuns (path))
                continue;
            family::IoStage::Weigher w;
            w.build = path;
            w.design (48000.0);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2; ++k)
                {
                    w.shelfState (c, k) = start[c][k];
                    w.hpState (c, k) = start[c][2 + k];
                }
            EXPECT_TRUE (std::isfinite (w.power (silence, 48000.0)));
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2; ++k)
                {
                    after[b][0][c][k] = w.shelfState (c, k);
                    after[b][1][c][k] = w.hpState (c, k);
                    for (double s : { w.shelfState (c, k), w.hpState (c, k) })
                        EXPECT_TRUE (s == 0.0 || std::abs (s) >= 1e-30) << s;
                }
            // The shelf of channel 0 started tiny and stays so through silence: gone.
            EXPECT_EQ (w.shelfState (0, 0), 0.0);
            EXPECT_EQ (w.shelfState (0, 1), 0.0);
        }
        if (family::processorRuns (Path::avx2))
        {
            for (int s = 0; s < 2; ++s)
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < 2; ++k)
                        EXPECT_EQ (after[0][s][c][k], after[1][s][c][k]) << s << " " << c << " " << k;
        }
    }
}

// The loudness sum of a block is one running sum: channel 0's squared outputs in sample order,
// then channel 1's (a mono block: channel 0's alone). Each build against that plain form, bit for
// bit, over blocks of every length up to 64 and a few long ones, the filter states carried on
// from block to block.
TEST (WeigherPaths, PowerIsOneRunningSumOfChannelZeroThenChannelOne)
{
    constexpr double rate = 48000.0;

    std::vector<int> lengths;
    for (int n = 1; n <= 64; ++n)
        lengths.push_back (n);
    for (int n : { 1000, 1023, 1024, 1025, 4096 })
        lengths.push_back (n);

    for (Path path : { Path::baseline, Path::avx2 })
    {
        if (! family::processorRuns (path))
            continue;
        for (int channels : { 2, 1 })
        {
            SCOPED_TRACE (testing::Message() << (path == Path::avx2 ? "AVX2" : "baseline") << ", " << channels << " channel(s)");
            family::IoStage::Weigher w;
            w.build = path;
            w.design (rate);
            PlainWeigher plain { w };
            const auto all = signal (16384, 0);
            int start = 0;
            for (int n : lengths)
            {
                juce::AudioBuffer<float> view (const_cast<float* const*> (all.getArrayOfReadPointers()), channels, start, n);
                start = (start + n) % 8192;
                ASSERT_EQ (w.power (view, rate), plain.power (view)) << n << " samples";
            }
        }
    }
}

// A block longer than the loops take at once runs through them a stretch at a time; states that
// are tiny where one stretch ends still count on to the block's end, as in the plain form (only
// what the block leaves is set to zero). Tiny states decaying through silence show it.
TEST (WeigherPaths, ALongBlockSetsTinyStatesToZeroOnlyAtItsEnd)
{
    for (Path path : { Path::baseline, Path::avx2 })
    {
        if (! family::processorRuns (path))
            continue;
        for (int n : { 1500, 2048, 4100 })
        {
            SCOPED_TRACE (testing::Message() << (path == Path::avx2 ? "AVX2, " : "baseline, ") << n << " samples");
            family::IoStage::Weigher w;
            w.build = path;
            w.design (48000.0);
            PlainWeigher plain { w };
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2; ++k)
                    w.shelfState (c, k) = w.hpState (c, k) = plain.shelf[c][k] = plain.hp[c][k] = (c == 0 ? 2e-30 : -3e-30);
            juce::AudioBuffer<float> silence (2, n);
            silence.clear();
            const double expected = plain.power (silence);
            ASSERT_GT (expected, 0.0);
            EXPECT_EQ (w.power (silence, 48000.0), expected);
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2; ++k)
                    EXPECT_EQ (w.hpState (c, k), std::abs (plain.hp[c][k]) < 1e-30 ? 0.0 : plain.hp[c][k]);
        }
    }
}
