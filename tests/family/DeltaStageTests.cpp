#include "family/DeltaStage.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

namespace
{
// Stands in for an engine at neutral settings: its output is its input delayed by the latency.
struct DelayingEngine
{
    int latency;
    std::vector<float> history[2];

    // The history carries over between blocks, so the delay is independent of block length. With a
    // latency of 2 it starts as two zeros; the first push makes the size 3 and reads index 0, a
    // zero, and the third push reads index 2, the first input sample.
    void process (juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < std::min (2, b.getNumChannels()); ++c)
        {
            auto& h = history[c];
            if (h.empty())
                h.assign ((size_t) latency, 0.0f);
            float* x = b.getWritePointer (c);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                h.push_back (x[i]);
                x[i] = h[h.size() - 1 - (size_t) latency];
            }
        }
    }
};

struct DeltaFixture : ::testing::Test
{
    // Declared before the stage, so it is destroyed after the stage that points to it.
    std::atomic<float> delta { 1.0f };
    family::DeltaStage stage;
    std::mt19937 rng { 11 };

    void SetUp() override
    {
        stage.delta = &delta;
        stage.prepare();
    }

    // The generator runs on between calls, so successive blocks and channels differ and a shifted
    // or swapped copy cannot cancel by chance.
    juce::AudioBuffer<float> noise (int channels, int n)
    {
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        juce::AudioBuffer<float> b (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, dist (rng));
        return b;
    }
};

TEST (DeltaStage, ConstructionAndPreparation)
{
    family::DeltaStage stage;
    EXPECT_FALSE (stage.ready());
    EXPECT_EQ (stage.writePos, 0);
    EXPECT_EQ (stage.deltaActive, 0.0f);

    // Unprepared, capture and output leave the audio alone.
    std::atomic<float> on { 1.0f };
    stage.delta = &on;
    juce::AudioBuffer<float> b (2, 16);
    for (int i = 0; i < 16; ++i)
        b.setSample (0, i, 0.5f), b.setSample (1, i, 0.25f);
    stage.capture (b, 0);
    stage.output (b);
    EXPECT_EQ (b.getSample (0, 3), 0.5f);
    EXPECT_EQ (stage.writePos, 0);
    stage.publish();
    EXPECT_EQ (stage.deltaActive, 1.0f);

    // Room for the delay (at most 8192) and the longest block; the scratch for that block.
    for (auto [block, delay, ring] : { std::tuple { 8192, 8192, 16384u }, std::tuple { 512, 120, 632u },
                                       std::tuple { 8192, 960, 9152u }, std::tuple { 64, 20000, 8256u } })
    {
        stage.prepare (block, delay);
        EXPECT_TRUE (stage.ready());
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (stage.rings[c].size(), ring) << block << " " << delay;
            EXPECT_EQ (stage.delayed[c].size(), (size_t) block);
        }
    }

    stage.delta = nullptr;
    stage.publish();
    EXPECT_EQ (stage.deltaActive, 0.0f);
}

TEST_F (DeltaFixture, NeutralEngineGivesSilenceForAnyLatencyAndBlockLength)
{
    std::uniform_int_distribution<int> len (1, 3000);
    for (int latency : { 0, 1, 120, 480, 8192 })
    {
        // Each latency starts with a fresh engine whose history is zeros, so the stage must start
        // from silence too, or the first samples would not cancel.
        stage.prepare();
        DelayingEngine engine { latency, {} };
        for (int b = 0; b < 40; ++b)
        {
            auto block = noise (2, len (rng));
            stage.capture (block, latency);
            engine.process (block);
            stage.output (block);
            stage.publish();
            EXPECT_EQ (stage.deltaActive, 1.0f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    ASSERT_EQ (block.getSample (c, i), 0.0f) << "latency " << latency << ", block " << b;
        }
    }
}

TEST_F (DeltaFixture, LatencyIsClampedToTheScratchLength)
{
    // Out-of-range latencies act as 0 and 8192.
    for (auto [latency, effective] : { std::pair { -5, 0 }, std::pair { 20000, 8192 } })
    {
        stage.prepare();
        DelayingEngine engine { effective, {} };
        for (int b = 0; b < 5; ++b)
        {
            auto block = noise (2, 4000);
            stage.capture (block, latency);
            engine.process (block);
            stage.output (block);
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_EQ (block.getSample (1, i), 0.0f) << latency;
        }
    }
}

TEST_F (DeltaFixture, LongBlockGrowsTheScratchAndStaysAligned)
{
    DelayingEngine engine { 120, {} };
    // The scratch grows to 10000 for the second block and keeps that size for the 700-sample one.
    for (auto [n, scratch] : { std::pair { 512, 8192u }, std::pair { 10000, 10000u },
                               std::pair { 700, 10000u }, std::pair { 10000, 10000u } })
    {
        auto block = noise (2, n);
        stage.capture (block, 120);
        engine.process (block);
        stage.output (block);

        EXPECT_EQ (stage.delayed[0].size(), (size_t) scratch);
        EXPECT_EQ (stage.delayed[1].size(), (size_t) scratch);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (block.getSample (c, i), 0.0f) << n;
    }
}

TEST_F (DeltaFixture, DifferenceIsDelayedInputMinusOutputAndOffPassesThrough)
{
    auto block = noise (2, 300);
    const auto input = block;
    stage.capture (block, 0);
    block.applyGain (0.25f); // an "engine" that only turns the level down
    stage.output (block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (block.getSample (c, i), input.getSample (c, i) - input.getSample (c, i) * 0.25f);

    delta = 0.0f;
    auto next = noise (2, 300);
    const auto copy = next;
    stage.capture (next, 0);
    stage.output (next);
    stage.publish();
    EXPECT_EQ (stage.deltaActive, 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (next.getSample (c, i), copy.getSample (c, i));
}

TEST_F (DeltaFixture, ClearedOutputIsMarkedAsHoldingAudio)
{
    auto loud = noise (2, 64);
    stage.capture (loud, 32);

    juce::AudioBuffer<float> quiet (2, 64);
    quiet.clear();
    stage.capture (quiet, 32);
    // Capture may only read the block: asking JUCE for a write pointer would already drop the
    // cleared flag.
    ASSERT_TRUE (quiet.hasBeenCleared());

    stage.output (quiet);
    EXPECT_FALSE (quiet.hasBeenCleared());
    // At a latency of 32, the first quiet sample lines up with the input 32 samples earlier, which
    // is index 64 - 32 = 32 of the loud block.
    EXPECT_EQ (quiet.getSample (0, 0), loud.getSample (0, 32));
}

TEST_F (DeltaFixture, MonoDelaysAndSubtractsChannelZeroOnly)
{
    // A marker value that must survive, showing that mono blocks leave the second scratch channel
    // untouched.
    std::fill (stage.delayed[1].begin(), stage.delayed[1].end(), 0.75f);
    DelayingEngine engine { 64, {} };
    for (int b = 0; b < 10; ++b)
    {
        auto block = noise (1, 200);
        stage.capture (block, 64);
        engine.process (block);
        stage.output (block);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ (block.getSample (0, i), 0.0f);
    }
    EXPECT_EQ (stage.delayed[1][10], 0.75f);
    for (float x : stage.rings[1])
        ASSERT_EQ (x, 0.0f);
}
} // namespace
