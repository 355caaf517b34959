#include <gtest/gtest.h>

#include "family/BypassPath.h"

#include <utility>

// Played back through the ring across its wrap, the dry copy is the input of exactly `latency`
// samples ago (silence before the start), whatever was in the ring before prepare; the ring holds
// no more than the latency and the longest block prepared for, rounded up to a power of two.
TEST (BypassPath, PlaysTheInputDelayedByTheLatencyAcrossTheWrap)
{
    for (auto [latency, ringSize] : { std::pair { 0, 512 }, std::pair { 1, 512 }, std::pair { 120, 1024 }, std::pair { 960, 2048 } })
    {
        SCOPED_TRACE (latency);
        family::BypassPath path (64);
        for (auto& ring : path.dryRing)
            std::fill (ring.begin(), ring.end(), 0.25f);
        path.ringPos = 77;
        path.prepare (true, latency, 509);
        EXPECT_EQ (path.mix, 1.0f);
        EXPECT_EQ (path.ringPos, 0);
        EXPECT_EQ (path.ringSize, ringSize);
        EXPECT_EQ (path.dryRing[1].size(), (size_t) ringSize);

        auto input = [] (int c, long long i) { return (float) ((i % 1000) + 1) * (c == 0 ? 1.0f : -1.0f); };
        const int blockLength = 509; // some blocks straddle the ring's end
        juce::AudioBuffer<float> block (2, blockLength);
        long long clock = 0;
        const long long total = (long long) path.dryRing[0].size() * 2 + 3 * blockLength;
        for (; clock < total; clock += blockLength)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockLength; ++i)
                    block.setSample (c, i, input (c, clock + i));
            path.playDry (block, path.capture (block), latency);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockLength; ++i)
                {
                    const long long from = clock + i - latency;
                    ASSERT_EQ (block.getSample (c, i), from < 0 ? 0.0f : input (c, from)) << c << " " << clock + i;
                }
        }
    }
}
