#include "family/IoStage.h"
#include "family/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <initializer_list>
#include <thread>
#include <vector>

namespace
{
const double pi = 3.14159265358979323846;

// One inner list per channel. The first list sets the block length, so at least one list is
// required and the others must have the same length: a longer one would write past the buffer, a
// shorter one would leave samples undefined.
juce::AudioBuffer<float> makeBlock (std::initializer_list<std::vector<float>> channels)
{
    const auto& first = *channels.begin();
    juce::AudioBuffer<float> b ((int) channels.size(), (int) first.size());
    int c = 0;
    for (const auto& samples : channels)
    {
        for (int i = 0; i < (int) samples.size(); ++i)
            b.setSample (c, i, samples[(size_t) i]);
        ++c;
    }
    return b;
}

struct Reading
{
    int count;
    bool clip;
    float peak[2];
    float sumSq[2];
};

// The meter's side: take everything by exchange, in the order the level meter uses.
Reading take (family::IoStage::MeterTap& tap)
{
    // Each exchange is atomic by itself, but the six together are not one snapshot. While another
    // thread feeds, fields of one reading may cover different blocks; it is the totals over many
    // readings that have to add up.
    Reading r;
    r.count = tap.count.exchange (0);
    r.clip = tap.clip.exchange (false);
    r.peak[0] = tap.peak[0].exchange (0.0f);
    r.sumSq[0] = tap.sumSq[0].exchange (0.0f);
    r.peak[1] = tap.peak[1].exchange (0.0f);
    r.sumSq[1] = tap.sumSq[1].exchange (0.0f);
    return r;
}

TEST (MeterTap, StartsClearedWithTwoChannels)
{
    family::IoStage::MeterTap tap;
    EXPECT_EQ (tap.channels.load(), 2);
    EXPECT_EQ (tap.count.load(), 0);
    EXPECT_FALSE (tap.clip.load());
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (tap.peak[c].load(), 0.0f);
        EXPECT_EQ (tap.sumSq[c].load(), 0.0f);
        EXPECT_EQ (tap.flatRun[c], 0);
    }
}

TEST (MeterTap, AccumulatesPeakSumAndCountUntilRead)
{
    family::IoStage io;
    auto& tap = io.inTap;

    io.feedMeter (tap, makeBlock ({ { 0.5f, -0.75f, 0.25f }, { 0.125f, 0.25f, -0.5f } }));
    io.feedMeter (tap, makeBlock ({ { 0.25f, 0.25f }, { -0.625f, 0.0f } }));
    EXPECT_EQ (tap.peak[0].load(), 0.75f);
    EXPECT_EQ (tap.peak[1].load(), 0.625f);
    // The sample values have short binary fractions, so their squares and sums are exact and can
    // be compared with EXPECT_EQ: 0.25 + 0.5625 + 0.0625 = 0.875 for the first block, 0.0625 +
    // 0.0625 = 0.125 for the second.
    EXPECT_EQ (tap.sumSq[0].load(), 0.875f + 0.125f);
    EXPECT_EQ (tap.sumSq[1].load(), 0.328125f + 0.390625f);
    // The count is per channel: blocks of 3 and 2 samples give 5, not 10 for stereo.
    EXPECT_EQ (tap.count.load(), 5);
    EXPECT_EQ (tap.channels.load(), 2);

    // Silence only adds to the count.
    juce::AudioBuffer<float> zeros (2, 64);
    zeros.clear();
    io.feedMeter (tap, zeros);
    EXPECT_EQ (tap.peak[0].load(), 0.75f);
    EXPECT_EQ (tap.sumSq[1].load(), 0.328125f + 0.390625f);
    EXPECT_EQ (tap.count.load(), 69);

    EXPECT_EQ (take (tap).count, 69);
    const Reading again = take (tap);
    EXPECT_EQ (again.count, 0);
    EXPECT_EQ (again.peak[0], 0.0f);
    EXPECT_EQ (again.sumSq[0], 0.0f);

    // Without channels there is nothing to measure, but the samples are counted.
    juce::AudioBuffer<float> none (0, 32);
    io.feedMeter (tap, none);
    EXPECT_EQ (tap.channels.load(), 0);
    EXPECT_EQ (tap.count.load(), 32);
    EXPECT_EQ (tap.peak[0].load(), 0.0f);
}

TEST (MeterTap, StereoPeakAndSumMatchThePlainPerChannelFormExactly)
{
    // Each channel's sum is added in sample order, and the peak ignores a NaN sample, whatever
    // the block's length (steps of four plus a rest).
    std::uint32_t seed = 99u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    };
    for (int n : { 1, 3, 4, 5, 8, 63, 64, 67, 512 })
        for (bool withNaN : { false, true })
        {
            SCOPED_TRACE (testing::Message() << n << " samples" << (withNaN ? ", one NaN" : ""));
            juce::AudioBuffer<float> b (2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    b.setSample (c, i, next() * (c == 0 ? 0.9f : 0.3f) * (float) std::exp (-0.01 * i));
            if (withNaN)
                b.setSample (1, n / 2, std::numeric_limits<float>::quiet_NaN());

            family::IoStage io;
            io.feedMeter (io.inTap, b);
            const Reading r = take (io.inTap);
            for (int c = 0; c < 2; ++c)
            {
                float peak = 0.0f, sum = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    const float x = b.getSample (c, i);
                    if (std::abs (x) > peak)
                        peak = std::abs (x);
                    sum += x * x;
                }
                EXPECT_EQ (r.peak[c], peak) << "channel " << c;
                if (std::isnan (sum))
                    EXPECT_TRUE (std::isnan (r.sumSq[c]) || r.sumSq[c] == 0.0f) << "channel " << c;
                else
                    EXPECT_EQ (r.sumSq[c], sum) << "channel " << c;
            }
        }
}

TEST (MeterTap, MonoLeavesChannelOneUntouched)
{
    for (bool truePeak : { false, true })
    {
        family::IoStage io;
        io.truePeak = truePeak;
        auto& tap = io.outTap;
        // Marker values, set by hand so that a write or a reset of channel 1 during the mono feed
        // would show.
        tap.peak[1] = 0.3f;
        tap.sumSq[1] = 2.0f;
        tap.flatRun[1] = 2;

        io.feedMeter (tap, makeBlock ({ { 0.9995f, 0.5f, -0.25f } }));
        EXPECT_EQ (tap.channels.load(), 1);
        EXPECT_EQ (tap.peak[0].load(), 0.9995f);
        EXPECT_EQ (tap.count.load(), 3);
        EXPECT_EQ (tap.peak[1].load(), 0.3f);
        EXPECT_EQ (tap.sumSq[1].load(), 2.0f);
        EXPECT_EQ (tap.flatRun[1], 2);
        EXPECT_EQ (tap.tp[1].pos, 0);
        // The estimator's position moves one step per sample, and only with true peak on.
        EXPECT_EQ (tap.tp[0].pos, truePeak ? 3 : 0);
    }
}

TEST (MeterTap, ClipRules)
{
    // Two rules set the flag: one sample above 1.0 in magnitude, or a third successive sample from
    // 0.9995 up to and including 1.0.
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> blocks; // channel 0, one block each
        std::vector<bool> clipAfter;            // flag read (and cleared) after each block
    };
    const float f = 0.9995f;
    // The two cases with 1.5 in the middle show that an over leaves the run counter as it is. With
    // f, f before it the counter stays at 2 and the next f is the third, so it clips; with a
    // single f before it the next one is only the second.
    const std::vector<Case> cases {
        { "over 0 dB", { { 0.5f, 1.0001f, 0.5f } }, { true } },
        { "negative over 0 dB", { { -1.0001f } }, { true } },
        { "two at the threshold", { { f, f, 0.1f } }, { false } },
        { "three at the threshold", { { f, f, f } }, { true } },
        { "run of mixed signs, 1.0 is not over", { { -f, 1.0f, -0.99999f } }, { true } },
        { "just below the threshold", { { 0.9994f, 0.9994f, 0.9994f, 0.9994f } }, { false } },
        { "low sample resets the run", { { 0.9996f, 0.9996f, 0.2f, 0.9996f } }, { false } },
        { "run across a block boundary", { { 0.1f, f, f }, { f, 0.1f } }, { false, true } },
        { "reset across a block boundary", { { f, f }, { 0.2f }, { f } }, { false, false, false } },
        { "empty block keeps the run", { { f, f }, {}, { f } }, { false, false, true } },
        { "over neither extends nor ends a run", { { f, f }, { 1.5f }, { f } }, { false, true, true } },
        { "over does not count as a run sample", { { f }, { 1.5f }, { f } }, { false, true, false } },
        { "long run keeps clipping", { { f, f, f, f }, { f } }, { true, true } },
    };

    for (bool truePeak : { false, true })
        for (const auto& c : cases)
        {
            // A new stage per case, kept for all blocks of that case, so runs carry over from
            // block to block but not from case to case.
            family::IoStage io;
            io.truePeak = truePeak;
            for (size_t b = 0; b < c.blocks.size(); ++b)
            {
                const auto& samples = c.blocks[b];
                juce::AudioBuffer<float> block (1, (int) samples.size());
                for (int i = 0; i < (int) samples.size(); ++i)
                    block.setSample (0, i, samples[(size_t) i]);
                io.feedMeter (io.inTap, block);
                // Clearing the flag does not clear the run: in the last case the single f of the
                // second block clips again because four came before it.
                EXPECT_EQ (io.inTap.clip.exchange (false), c.clipAfter[b])
                    << c.name << ", block " << b << (truePeak ? ", true peak" : "");
            }
        }
}

TEST (MeterTap, RunsAreCountedPerChannel)
{
    const float f = 0.9995f;
    family::IoStage io;
    auto& tap = io.inTap;

    // A counter shared by both channels would see a run of three in the second block.
    io.feedMeter (tap, makeBlock ({ { f, f }, { 0.0f, f } }));
    io.feedMeter (tap, makeBlock ({ { 0.0f }, { f } }));
    EXPECT_FALSE (tap.clip.load());
    // Channel 0 ends on a zero, while channel 1 has one f at the end of the first block and one at
    // the start of the second.
    EXPECT_EQ (tap.flatRun[0], 0);
    EXPECT_EQ (tap.flatRun[1], 2);

    io.feedMeter (tap, makeBlock ({ { f, f }, { 0.0f, 0.0f } }));
    EXPECT_FALSE (tap.clip.load());
    io.feedMeter (tap, makeBlock ({ { f }, { 0.0f } }));
    EXPECT_TRUE (tap.clip.load());
}

TEST (MeterTap, TruePeakReadsBetweenTheSamplesAndRmsStaysPlain)
{
    // Full-scale sine at a quarter of the rate, sampled at +-45 degrees.
    juce::AudioBuffer<float> sine (2, 256);
    // The samples go 0.7071, 0.7071, -0.7071, -0.7071 and repeat, while the wave itself reaches
    // 1.0 midway between two equal ones. 256 is a multiple of 4, so feeding the same block again
    // continues the sine without a jump.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 2; ++c)
            sine.setSample (c, i, (float) std::sin (0.5 * pi * i + 0.25 * pi));

    family::IoStage io;
    io.feedMeter (io.inTap, sine);
    io.feedMeter (io.inTap, sine);
    const Reading plain = take (io.inTap);
    EXPECT_EQ (io.inTap.tp[0].pos, 0);

    io.truePeak = true;
    io.feedMeter (io.inTap, sine); // the estimator's history fills
    // Thrown away, because this block began on an empty history and is not the steady sine.
    take (io.inTap);
    io.feedMeter (io.inTap, sine);
    const Reading estimated = take (io.inTap);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (plain.peak[c], 0.70711f, 1e-5f);
        EXPECT_NEAR (estimated.peak[c], 1.00005f, 2e-4f);
        EXPECT_NEAR (std::sqrt (plain.sumSq[c] / (float) plain.count), 0.70711f, 1e-5f);
        EXPECT_NEAR (std::sqrt (estimated.sumSq[c] / (float) estimated.count), 0.70711f, 1e-5f);
    }
    // The estimate may lie slightly above 1.0, yet the clip rules look at the samples, which stay
    // at 0.7071.
    EXPECT_FALSE (estimated.clip);
}

TEST (MeterTap, EveryBlockLandsInExactlyOneReadingWhileTheMeterReads)
{
    // The audio thread decides when the meter reads, so the verdict is the same however the two
    // threads are scheduled. Every 97th block it asks for a reading and goes on feeding without
    // waiting: the reading lands wherever the scheduler puts it, also in the middle of a block.
    // Every 1000th block it asks and waits until the reading is done: a barrier, which no block
    // may cross. Between two barriers the readings together hold exactly the blocks fed between
    // them, and every peak taken is either 0 or the block's peak.
    constexpr int blocks = 20000;
    constexpr int n = 64;
    constexpr int askEvery = 97, barrierEvery = 1000;
    family::IoStage io;
    auto& tap = io.outTap;

    juce::AudioBuffer<float> block (2, n);
    for (int i = 0; i < n; ++i)
    {
        block.setSample (0, i, 0.5f);
        block.setSample (1, i, -0.25f);
    }

    struct Epoch
    {
        long long count = 0;
        double sum[2] = { 0.0, 0.0 };
        int readings = 0;
    };
    std::vector<Epoch> epochs (1);
    bool peaksValid = true;

    // Requests and answers, numbered; the meter answers each in turn.
    std::mutex m;
    std::condition_variable cv;
    int asked = 0, answered = 0;
    bool finished = false;

    std::thread meter ([&]
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock (m);
                cv.wait (lock, [&] { return asked > answered || finished; });
                if (asked == answered)
                    return;
            }
            const Reading r = take (tap);
            auto& e = epochs.back();
            e.count += r.count;
            e.sum[0] += r.sumSq[0];
            e.sum[1] += r.sumSq[1];
            ++e.readings;
            using family::exactlyEqual;
            peaksValid = peaksValid && (exactlyEqual (r.peak[0], 0.0f) || exactlyEqual (r.peak[0], 0.5f))
                         && (exactlyEqual (r.peak[1], 0.0f) || exactlyEqual (r.peak[1], 0.25f));
            {
                const std::lock_guard<std::mutex> lock (m);
                ++answered;
            }
            cv.notify_all();
        }
    });

    auto ask = [&] (bool wait)
    {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return answered == asked; }); // one request at a time
        ++asked;
        cv.notify_all();
        if (wait)
            cv.wait (lock, [&] { return answered == asked; });
    };

    int barriers = 0;
    std::vector<int> asksPerEpoch (1, 0);
    for (int b = 1; b <= blocks; ++b)
    {
        io.feedMeter (tap, block);
        if (b % barrierEvery == 0)
        {
            ask (true);
            ++asksPerEpoch.back();
            ++barriers;
            epochs.emplace_back(); // the meter is waiting: the next epoch starts here
            asksPerEpoch.push_back (0);
        }
        else if (b % askEvery == 0)
        {
            ask (false);
            ++asksPerEpoch.back();
        }
    }
    {
        const std::lock_guard<std::mutex> lock (m);
        finished = true;
    }
    cv.notify_all();
    meter.join();

    ASSERT_EQ (barriers, blocks / barrierEvery);
    EXPECT_TRUE (peaksValid);
    EXPECT_FALSE (tap.clip.load());
    EXPECT_EQ (take (tap).count, 0); // the last block was followed by a barrier
    epochs.pop_back();               // the empty epoch after the last barrier
    ASSERT_EQ ((int) epochs.size(), barriers);
    for (size_t e = 0; e < epochs.size(); ++e)
    {
        SCOPED_TRACE (testing::Message() << "between barriers " << e << " and " << e + 1);
        const double fed = (double) barrierEvery * n;
        EXPECT_EQ (epochs[e].count, (long long) fed);
        EXPECT_EQ (epochs[e].sum[0], fed * 0.25);
        EXPECT_EQ (epochs[e].sum[1], fed * 0.0625);
        EXPECT_EQ (epochs[e].readings, asksPerEpoch[e]);
    }
}
} // namespace
