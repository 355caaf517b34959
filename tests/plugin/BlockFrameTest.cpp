#include <gtest/gtest.h>

#include <limits>

#include "family/ExactlyEqual.h"
#include "plugin/PluginProcessor.h"

namespace
{
class BlockFrameTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;

    static void set (ThrackAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    static std::unique_ptr<ThrackAudioProcessor> make (double fs, int channels = 2, std::initializer_list<std::pair<const char*, float>> settings = {})
    {
        auto p = std::make_unique<ThrackAudioProcessor>();
        const auto set1 = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set1);
        layout.outputBuses.add (set1);
        EXPECT_TRUE (p->setBusesLayout (layout));
        for (auto [id, v] : settings)
            set (*p, id, v);
        p->prepareToPlay (fs, 512);
        return p;
    }

    // Deterministic test signal, different on each channel, never silent.
    static float signal (int c, long long i) { return (float) (0.5 * std::sin (0.01 * (double) i * (c + 1)) + 0.2 * std::sin (0.173 * (double) i)); }

    // Runs `total` samples through p in blocks of the given lengths (cycled), returning the output.
    static juce::AudioBuffer<float> run (ThrackAudioProcessor& p, int channels, int total, std::vector<int> blocks,
                                         std::function<void (int blockIndex)> beforeBlock = {})
    {
        juce::AudioBuffer<float> out (channels, total);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < total; ++i)
                out.setSample (c, i, signal (c, i));
        juce::MidiBuffer midi;
        int pos = 0;
        for (int b = 0; pos < total; ++b)
        {
            const int n = std::min (blocks[(size_t) b % blocks.size()], total - pos);
            if (beforeBlock)
                beforeBlock (b);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), channels, pos, n);
            p.processBlock (view, midi);
            pos += n;
        }
        return out;
    }

    static float delayedInput (int c, long long i, int latency) { return i < latency ? 0.0f : signal (c, i - latency); }
};
} // namespace

TEST_F (BlockFrameTest, NeutralSettingsAreTheInputDelayedByTheLatencyBitForBit)
{
    for (int channels : { 1, 2 })
    {
        auto p = make (48000.0, channels);
        const auto out = run (*p, channels, 20000, { 512, 1, 0, 77, 4096, 3 });
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), delayedInput (c, i, 120)) << c << " " << i;
    }
}

TEST_F (BlockFrameTest, FullBypassIsTheAlignedDryInputWhateverTheGains)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        auto p = make (fs, 2, { { "thrack", 80.0f }, { "amount", 100.0f }, { "air", 1.0f }, { "inGain", 9.0f }, { "outGain", -7.0f }, { "gainMatch", 1.0f } });
        const int latency = p->getLatencySamples();
        const int fade = (int) std::ceil (fs * 0.008);
        // Once fully bypassed nothing else runs: the engine, the loudness measurement and the
        // delta copy stand still.
        std::uint32_t engineClock = 0;
        double inPower = 0.0, outPower = 0.0;
        int deltaPos = 0;
        const auto out = run (*p, 2, 30000, { 64 }, [&] (int b) {
            if (b == 100) set (*p, "bypass", 1.0f);
            if (b == 120)
            {
                engineClock = p->engine.lookAhead.write;
                inPower = p->io.inPower;
                outPower = p->io.outPower;
                deltaPos = p->deltaStage.writePos;
            }
        });
        // from 8 ms after the switch on, the output is the input `latency` samples ago at unity gain
        for (int c = 0; c < 2; ++c)
            for (int i = 6400 + fade; i < 30000; ++i)
                ASSERT_EQ (out.getSample (c, i), delayedInput (c, i, latency)) << fs << " " << i;
        EXPECT_FLOAT_EQ (p->io.matchDbShown.load(), 0.0f);
        EXPECT_EQ (p->engine.lookAhead.write, engineClock);
        EXPECT_EQ (p->io.inPower, inPower);
        EXPECT_EQ (p->io.outPower, outPower);
        EXPECT_EQ (p->deltaStage.writePos, deltaPos);
    }
}

TEST_F (BlockFrameTest, BypassFadeTakesEightMillisecondsInSteps)
{
    auto p = make (48000.0);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    for (int b = 0; b < 4; ++b)
        p->processBlock (block, midi);

    set (*p, "bypass", 1.0f);
    p->processBlock (block, midi);
    EXPECT_NEAR (p->bypassPath.mix, 64.0f / 384.0f, 1e-6f);
    for (int b = 2; b <= 5; ++b)
        p->processBlock (block, midi);
    EXPECT_LT (p->bypassPath.mix, 1.0f); // five blocks: 320 of 384 samples
    p->processBlock (block, midi);
    EXPECT_EQ (p->bypassPath.mix, 1.0f); // the sixth completes it

    set (*p, "bypass", 0.0f);
    p->processBlock (block, midi);
    EXPECT_NEAR (p->bypassPath.mix, 1.0f - 64.0f / 384.0f, 1e-5f);
}

TEST_F (BlockFrameTest, BypassOnAndOffWhileRunningNeverClicks)
{
    // A shaped signal switched to bypass and back: the output moves by no more than the signal
    // itself does from one sample to the next (plus the gain change spread over 8 ms).
    auto p = make (48000.0, 2, { { "thrack", 100.0f }, { "outGain", -6.0f } });
    const auto out = run (*p, 2, 48000, { 128 }, [&] (int b) {
        if (b == 100) set (*p, "bypass", 1.0f);
        if (b == 200) set (*p, "bypass", 0.0f);
    });
    float largestStep = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 1; i < out.getNumSamples(); ++i)
            largestStep = std::max (largestStep, std::abs (out.getSample (c, i) - out.getSample (c, i - 1)));
    EXPECT_LT (largestStep, 0.2f); // the test signal alone moves up to ~0.04 per sample
}

TEST_F (BlockFrameTest, LeavingBypassFadesInThePresentNotTheAudioFromBeforeIt)
{
    // While fully bypassed the engine stands still. Switched back on, its look-ahead must not
    // replay what it held when it stopped: a burst that ends just as the bypass fade completes
    // must not come back in the silence that follows, and a steady sine through a neutral engine
    // must come back seamlessly. Mono and stereo, with and without input gain.
    struct Case { bool burst; int channels; float inGain; };
    for (const auto& c : { Case { true, 2, 0.0f }, Case { true, 1, 6.0f }, Case { false, 2, 0.0f }, Case { false, 1, 0.0f } })
    {
        SCOPED_TRACE (testing::Message() << (c.burst ? "burst" : "sine") << ", " << c.channels << " ch, in " << c.inGain << " dB");
        auto p = make (48000.0, c.channels, { { "inGain", c.inGain } });
        juce::Random rng (3);
        auto input = [&] (int b, int i) {
            if (c.burst)
                return b >= 20 && b < 26 ? 0.9f * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f;
            return (float) (0.5 * std::sin (2.0 * 3.14159265358979 * 200.0 * (b * 64 + i) / 48000.0));
        };
        juce::AudioBuffer<float> block (c.channels, 64);
        juce::MidiBuffer midi;
        float worst = 0.0f;
        for (int b = 0; b < 60; ++b)
        {
            if (b == 20) set (*p, "bypass", 1.0f); // the fade completes with block 25
            if (b == 40) set (*p, "bypass", 0.0f);
            for (int i = 0; i < 64; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    block.setSample (ch, i, input (b, i));
            p->processBlock (block, midi);
            if (b >= 40)
                for (int i = 0; i < 64; ++i)
                {
                    const int n = b * 64 + i;
                    const float expected = c.burst ? 0.0f : (float) (0.5 * std::sin (2.0 * 3.14159265358979 * 200.0 * (n - 120) / 48000.0));
                    for (int ch = 0; ch < c.channels; ++ch)
                        worst = std::max (worst, std::abs (block.getSample (ch, i) - expected));
                }
        }
        if (c.burst)
            EXPECT_EQ (worst, 0.0f);
        else
            EXPECT_LT (worst, 1e-6f);
    }
}

TEST_F (BlockFrameTest, OneNonFiniteInputSampleIsForgottenOnceItHasPassed)
{
    // Whatever is switched on, a NaN or infinite sample from upstream leaves nothing behind: from
    // one look-ahead after the block that carried it, the output and the strip's value are finite.
    struct Case { float bad; std::initializer_list<std::pair<const char*, float>> settings; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { nan, { { "thrack", 50.0f }, { "gainMatch", 1.0f } } },
        { inf, { { "thrack", -80.0f }, { "amount", 100.0f }, { "air", 1.0f }, { "inGain", 6.0f } } },
        { nan, { { "mode", 4.0f }, { "amount", 60.0f }, { "delta", 1.0f } } },
        { -inf, { { "thrack", 100.0f }, { "gainMatch", 1.0f }, { "outGain", -3.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bad);
        auto p = make (48000.0, 2, c.settings);
        run (*p, 2, 48000, { 256 }); // a second to settle the match
        int nonFinite = 0;
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (int b = 0; b < 100; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, signal (ch, b * 256 + i));
            if (b == 10)
                block.setSample (0, 100, c.bad);
            p->processBlock (block, midi);
            if (b >= 12)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        nonFinite += std::isfinite (block.getSample (ch, i)) ? 0 : 1;
        }
        EXPECT_EQ (nonFinite, 0);
        EXPECT_TRUE (std::isfinite (p->io.matchDbShown.load()));
        EXPECT_TRUE (std::isfinite (p->io.matchDb));
    }
}

TEST_F (BlockFrameTest, GainMatchNeitherJumpsAtTheStartNorAfterDeltaListening)
{
    // An engine that changes nothing needs no correction, from the first hit on, at any block
    // size: the output's 2.5 ms lag behind the input must not read as a quiet output.
    for (int blockLength : { 32, 64, 128, 512 })
    {
        auto p = make (48000.0, 2, { { "gainMatch", 1.0f } });
        float largest = 0.0f;
        run (*p, 2, 48000 * 3, { blockLength }, [&] (int) { largest = std::max (largest, std::abs (p->io.matchDb)); });
        EXPECT_LT (largest, 0.5f) << blockLength;
    }

    // Short hits with digital silence between them, from the first block on: the estimate starts
    // (it gathers over several hits) and is right, at small and at bounce-sized blocks.
    auto hits = [] (long long i, double hitMs) {
        const double t = std::fmod ((double) i / 48000.0, 0.25);
        return t * 1000.0 < hitMs ? (float) (0.8 * std::exp (-t * 300.0) * std::sin (2.0 * 3.14159265358979 * 180.0 * t)) : 0.0f;
    };
    struct HitCase { float thrack; int blockLength; double hitMs; float low, high; };
    for (const auto& c : { HitCase { 0.0f, 4096, 2.0, -0.5f, 0.5f }, HitCase { 0.0f, 4096, 5.0, -0.5f, 0.5f },
                           HitCase { 0.0f, 64, 10.0, -0.5f, 0.5f }, HitCase { 100.0f, 64, 10.0, -24.0f, 0.5f },
                           HitCase { 100.0f, 512, 10.0, -24.0f, 0.5f } })
    {
        SCOPED_TRACE (testing::Message() << "thrack " << c.thrack << ", blocks of " << c.blockLength << ", " << c.hitMs << " ms hits");
        auto p = make (48000.0, 2, { { "gainMatch", 1.0f }, { "thrack", c.thrack } });
        juce::AudioBuffer<float> block (2, c.blockLength);
        juce::MidiBuffer midi;
        float lowest = 0.0f, highest = 0.0f;
        long long clock = 0;
        for (int b = 0; b < 3 * 48000 / c.blockLength; ++b)
        {
            for (int i = 0; i < c.blockLength; ++i, ++clock)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, hits (clock, c.hitMs));
            p->processBlock (block, midi);
            lowest = std::min (lowest, p->io.matchDb);
            highest = std::max (highest, p->io.matchDb);
        }
        EXPECT_TRUE (p->io.matchReady);
        EXPECT_GE (lowest, c.low);
        EXPECT_LE (highest, c.high);
        if (! family::exactlyEqual (c.thrack, 0.0f))
        {
            EXPECT_LT (p->io.matchDb, -3.0f) << "the lift of the hits is taken back";
        }
    }

    // Seconds of delta listening leave the correction where it was: switching delta off does not
    // bring a boost of what the quiet difference signal would have asked for.
    auto p = make (48000.0, 2, { { "thrack", 40.0f }, { "amount", 40.0f }, { "gainMatch", 1.0f } });
    run (*p, 2, 48000 * 3, { 256 });
    const float settled = p->io.matchDb;
    set (*p, "delta", 1.0f);
    run (*p, 2, 48000 * 3, { 256 });
    EXPECT_EQ (p->io.matchDb, settled);
    EXPECT_EQ (p->io.matchDbShown.load(), 0.0f);
    set (*p, "delta", 0.0f);
    run (*p, 2, 256, { 256 });
    EXPECT_NEAR (p->io.matchDb, settled, 0.05f);
}

TEST_F (BlockFrameTest, PreparedWhileBypassedStartsFullyBypassed)
{
    // Bypassed by the plug-in's own switch, or by the host's bypass (an LV2 host's "enabled"
    // port, which arrives as processBlockBypassed and is not known until the first block): the
    // first block is already the aligned dry input, with no fade from the processed signal.
    for (bool byHost : { false, true })
    {
        SCOPED_TRACE (byHost ? "host's bypass" : "own switch");
        auto p = make (48000.0, 2, { { "bypass", byHost ? 0.0f : 1.0f }, { "inGain", 12.0f } });
        juce::AudioBuffer<float> out (2, 2000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2000; ++i)
                out.setSample (c, i, signal (c, i));
        juce::MidiBuffer midi;
        for (int pos = 0; pos < 2000; pos += 100)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, 100);
            if (byHost)
                p->processBlockBypassed (view, midi);
            else
                p->processBlock (view, midi);
        }
        EXPECT_EQ (p->bypassPath.mix, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2000; ++i)
                ASSERT_EQ (out.getSample (c, i), delayedInput (c, i, 120)) << c << " " << i;
    }

    // Once running, the host's bypass fades in like the switch does.
    auto p = make (48000.0);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    p->processBlock (block, midi);
    p->processBlockBypassed (block, midi);
    EXPECT_NEAR (p->bypassPath.mix, 64.0f / 384.0f, 1e-6f);
}

TEST_F (BlockFrameTest, MonoDelaysAndCrossfadesChannelZeroOnly)
{
    auto p = make (44100.0, 1, { { "bypass", 1.0f } });
    // a host buffer with a spare second channel: only the main bus's channel is touched
    juce::AudioBuffer<float> buffer (2, 300);
    for (int i = 0; i < 300; ++i)
    {
        buffer.setSample (0, i, signal (0, i));
        buffer.setSample (1, i, 0.25f);
    }
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), delayedInput (0, i, 110));
        ASSERT_EQ (buffer.getSample (1, i), 0.25f);
    }
    EXPECT_EQ (p->io.outTap.channels.load(), 1);
}

TEST_F (BlockFrameTest, DeltaAtNeutralSettingsIsSilentAndSuspendsMatching)
{
    auto p = make (48000.0, 2, { { "delta", 1.0f }, { "gainMatch", 1.0f }, { "inGain", 6.0f } });
    const auto out = run (*p, 2, 20000, { 256, 10000, 31 });
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (out.getMagnitude (c, 0, out.getNumSamples()), 0.0f);
    EXPECT_EQ (p->io.matchDbShown.load(), 0.0f);
    EXPECT_EQ (p->deltaStage.deltaActive, 1.0f);

    // With shaping on, the difference is what the engine changed: not silent.
    auto q = make (48000.0, 2, { { "delta", 1.0f }, { "thrack", -100.0f } });
    const auto diff = run (*q, 2, 20000, { 256 });
    EXPECT_GT (diff.getMagnitude (0, 0, 20000), 0.01f);
}

TEST_F (BlockFrameTest, GainMatchCompensatesTheInputGain)
{
    auto p = make (48000.0, 2, { { "inGain", 12.0f }, { "gainMatch", 1.0f } });
    juce::AudioBuffer<float> out = run (*p, 2, 48000 * 6, { 512 });
    EXPECT_NEAR (p->io.matchDbShown.load(), -12.0f, 0.1f);
    // the output is back at the input's level
    const float rmsIn = [] { double s = 0; for (int i = 0; i < 48000; ++i) s += signal (0, i) * signal (0, i); return (float) std::sqrt (s / 48000); }();
    EXPECT_NEAR (out.getRMSLevel (0, 48000 * 5, 48000) / rmsIn, 1.0f, 0.02f);
}

TEST_F (BlockFrameTest, OddBlocksAndLayoutsAreHandled)
{
    auto p = make (48000.0, 2, { { "thrack", 50.0f } });
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty (2, 0);
    p->processBlock (empty, midi);
    juce::AudioBuffer<float> noChannels (0, 64);
    p->processBlock (noChannels, midi);
    const auto countBefore = p->io.inTap.count.load();

    juce::AudioBuffer<float> huge (2, 20000); // longer than prepared for: played in pieces, nothing grows
    set (*p, "delta", 1.0f);
    for (int i = 0; i < 20000; ++i)
        huge.setSample (0, i, signal (0, i)), huge.setSample (1, i, signal (1, i));
    p->processBlock (huge, midi);
    EXPECT_EQ (p->deltaStage.delayed[0].size(), 512u);
    EXPECT_EQ (p->io.inTap.count.load(), countBefore + 20000);
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE (std::isfinite (huge.getSample (0, i)));

    juce::Random rng (3);
    set (*p, "delta", 0.0f);
    for (int b = 0; b < 300; ++b)
    {
        juce::AudioBuffer<float> block (2, rng.nextInt (700));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, rng.nextFloat() - 0.5f);
        p->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (c, i)));
    }
}

TEST_F (BlockFrameTest, PreparingAgainKeepsTheMetersAccumulatedValues)
{
    auto p = make (48000.0);
    run (*p, 2, 4096, { 512 });
    const int count = p->io.outTap.count.load();
    const float peak = p->io.outTap.peak[0].load();
    EXPECT_EQ (count, 4096);
    EXPECT_GT (peak, 0.1f);
    p->prepareToPlay (96000.0, 256);
    p->prepareToPlay (44100.0, 1024);
    EXPECT_EQ (p->io.outTap.count.load(), count);
    EXPECT_EQ (p->io.outTap.peak[0].load(), peak);
    EXPECT_EQ (p->getLatencySamples(), 110);
}

TEST_F (BlockFrameTest, NoSubnormalSampleLeavesThePlugIn)
{
    // A tail decaying from half scale through the subnormal range to nothing, at the lowest output
    // gain with the correction bringing it down further (the input gain lifts the input by 6 dB:
    // about -30 dB in all), through the engine and through a full bypass, stereo and mono.
    struct Case { const char* name; int channels; std::initializer_list<std::pair<const char*, float>> settings; };
    const Case cases[] = {
        { "out -24 dB, match on", 2, { { "inGain", 6.0f }, { "outGain", -24.0f }, { "gainMatch", 1.0f } } },
        { "thrack -80, out -24 dB, match on", 1, { { "thrack", -80.0f }, { "inGain", 6.0f }, { "outGain", -24.0f }, { "gainMatch", 1.0f } } },
        { "bypass", 2, { { "bypass", 1.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = make (48000.0, c.channels, c.settings);
        juce::AudioBuffer<float> block (c.channels, 256);
        juce::MidiBuffer midi;
        long subnormalIn = 0, subnormalOut = 0, nonZeroOut = 0;
        for (int b = 0; b < 48000 * 3 / 256; ++b)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const double t = (b * 256 + i) / 48000.0;
                    // 30 dB less every 0.1 s: below the smallest float after 2.5 s
                    const auto x = (float) (0.5 * std::pow (10.0, -15.0 * t) * std::sin (2.0 * 3.14159265358979 * 110.0 * t + ch));
                    subnormalIn += std::fpclassify (x) == FP_SUBNORMAL ? 1 : 0;
                    block.setSample (ch, i, x);
                }
            p->processBlock (block, midi);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    subnormalOut += std::fpclassify (block.getSample (ch, i)) == FP_SUBNORMAL ? 1 : 0;
                    nonZeroOut += block.getSample (ch, i) != 0.0f ? 1 : 0;
                }
        }
        EXPECT_GT (subnormalIn, 100);
        EXPECT_GT (nonZeroOut, 48000);
        EXPECT_EQ (subnormalOut, 0);
    }
}
