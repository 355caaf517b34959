// The two builds of the meter tap's statistics loop (baseline and AVX2) read the same peaks and
// sums of squares, bit for bit, and both match the plain per-channel form: each channel's sum
// added in sample order, the peak the largest magnitude with NaN samples passed over.

#include <gtest/gtest.h>

#include "family/IoStage.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Path = family::InstructionSet;

struct PathGuard
{
    ~PathGuard() { family::preferInstructionSet (family::processorRuns (Path::avx2) ? Path::avx2 : Path::baseline); }
};

struct Reading
{
    float peak[2];
    float sumSq[2];
};

Reading feed (Path path, const juce::AudioBuffer<float>& block)
{
    // The build as preparing an instance takes it (the stage's own, not the preference alone).
    family::preferInstructionSet (path);
    family::IoStage io;
    io.prepare (48000.0);
    EXPECT_EQ (io.build, path);
    io.feedMeter (io.inTap, block);
    Reading r;
    for (int c = 0; c < 2; ++c)
    {
        r.peak[c] = io.inTap.peak[c].load();
        r.sumSq[c] = io.inTap.sumSq[c].load();
    }
    return r;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// What the tap should read for one channel, one sample at a time.
Reading plain (const juce::AudioBuffer<float>& block)
{
    Reading r {};
    for (int c = 0; c < 2; ++c)
    {
        float peak = 0.0f, sum = 0.0f;
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const float x = block.getSample (c, i);
            if (std::abs (x) > peak)
                peak = std::abs (x);
            sum += x * x;
        }
        r.peak[c] = peak;
        r.sumSq[c] = sum;
    }
    return r;
}
} // namespace

TEST (MeterPaths, BothBuildsReadThePlainStatisticsBitForBit)
{
    PathGuard guard;
    std::uint32_t seed = 7u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Lengths around the steps of eight and four (the AVX2 build hands the rest of a block to the
    // baseline's steps of four and then single samples), with the loudest sample and a NaN moved
    // through the block so that each lane and each part of the loop gets them.
    std::vector<int> lengths;
    for (int n = 1; n <= 26; ++n)
        lengths.push_back (n);
    for (int n : { 31, 32, 33, 63, 64, 65, 512 })
        lengths.push_back (n);

    for (int n : lengths)
        for (int special = 0; special < 3; ++special) // none, the loudest sample, a NaN
            for (int at = 0; at < (special == 0 ? 1 : n); ++at)
            {
                SCOPED_TRACE (testing::Message() << n << " samples, case " << special << " at " << at);
                juce::AudioBuffer<float> b (2, n);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        b.setSample (c, i, next() * (c == 0 ? 0.8f : 0.3f) * (float) std::exp (-0.01 * i));
                const int channel = at % 2;
                if (special == 1)
                    b.setSample (channel, at, channel == 0 ? -0.95f : 0.9f);
                if (special == 2)
                    b.setSample (channel, at, nan);

                const Reading base = feed (Path::baseline, b);
                const Reading want = plain (b);
                for (int c = 0; c < 2; ++c)
                {
                    EXPECT_EQ (base.peak[c], want.peak[c]) << "channel " << c;
                    if (! std::isnan (want.sumSq[c]))
                    {
                        EXPECT_EQ (base.sumSq[c], want.sumSq[c]) << "channel " << c;
                    }
                }
                if (! family::processorRuns (Path::avx2))
                    continue;
                const Reading avx2 = feed (Path::avx2, b);
                for (int c = 0; c < 2; ++c)
                {
                    EXPECT_TRUE (sameBits (avx2.peak[c], base.peak[c])) << "channel " << c << ": " << avx2.peak[c] << " vs " << base.peak[c];
                    EXPECT_TRUE (sameBits (avx2.sumSq[c], base.sumSq[c])) << "channel " << c << ": " << avx2.sumSq[c] << " vs " << base.sumSq[c];
                }
            }
}
