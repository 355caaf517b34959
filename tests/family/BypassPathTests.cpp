#include <gtest/gtest.h>

#include "family/BypassPath.h"


// Played back through the ring across its wrap, the dry copy is the input of exactly `latency`
// samples ago (silence before the start), whatever was in the ring before prepare; the ring holds
// no more than the latency and the longest block prepared for.
TEST (BypassPath, PlaysTheInputDelayedByTheLatencyAcrossTheWrap)
{
    for (const int latency : { 0, 1, 120, 960 })
    {
        SCOPED_TRACE (latency);
        family::BypassPath path (64);
        for (auto& ring : path.dryRing)
            std::fill (ring.begin(), ring.end(), 0.25f);
        path.ringPos = 77;
        path.prepare (true, latency, 509);
        EXPECT_EQ (path.mix, 1.0f);
        EXPECT_EQ (path.ringPos, 0);
        EXPECT_EQ (path.ringSize, latency + 509);
        EXPECT_EQ (path.dryRing[1].size(), (size_t) (latency + 509));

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

// A slow fade towards bypass over a processed signal of silence: each output sample is the aligned
// input times the mix of that sample, wherever the ring wraps in the block.
TEST (BypassPath, FadesAgainstTheAlignedInputAcrossTheWrap)
{
    for (const int latency : { 0, 120 })
    {
        SCOPED_TRACE (latency);
        family::BypassPath path (64);
        path.prepare (false, latency, 509);
        const double rate = 1.25e6; // a fade of 10000 samples, across many wraps
        const float step = 1.0f / (float) (rate * 0.008);
        auto input = [] (long long i) { return (float) ((i % 997) + 1); };
        juce::AudioBuffer<float> block (1, 509);
        float mix = 0.0f;
        for (long long clock = 0; clock < 12000; clock += 509)
        {
            for (int i = 0; i < 509; ++i)
                block.setSample (0, i, input (clock + i));
            const int start = path.capture (block);
            block.clear();
            path.crossfade (block, start, latency, true, rate);
            for (int i = 0; i < 509; ++i)
            {
                mix += juce::jlimit (-step, step, 1.0f - mix);
                const long long from = clock + i - latency;
                ASSERT_EQ (block.getSample (0, i), (from < 0 ? 0.0f : input (from)) * mix) << clock + i;
            }
        }
        EXPECT_EQ (path.mix, 1.0f);
    }
}
