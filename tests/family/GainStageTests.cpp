#include "family/IoStage.h"
#include "family/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
const double pi = 3.14159265358979323846;

double sectionGainDb (double b0, double b1, double b2, double a1, double a2, double f, double fs)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    return 20.0 * std::log10 (std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2)));
}

double cascadeGainDb (const family::IoStage::Weigher& w, double f)
{
    return sectionGainDb (w.shelfB0, w.shelfB1, w.shelfB2, w.shelfA1, w.shelfA2, f, w.designedRate)
         + sectionGainDb (w.hpB0, w.hpB1, w.hpB2, w.hpA1, w.hpA2, f, w.designedRate);
}

void fillSine (juce::AudioBuffer<float>& b, double& phase, double freq, float amp, double fs)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float x = (float) (amp * std::sin (phase));
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, x);
        phase += 2.0 * pi * freq / fs;
    }
}

TEST (Weigher, KWeightingDesignAt48k)
{
    family::IoStage::Weigher w;
    EXPECT_EQ (w.designedRate, 0.0);
    EXPECT_EQ (w.shelfB0, 1.0);
    EXPECT_EQ (w.hpB0, 1.0);

    juce::AudioBuffer<float> b (2, 16);
    b.clear();
    EXPECT_EQ (w.power (b, 48000.0), 0.0);
    EXPECT_EQ (w.designedRate, 48000.0);

    EXPECT_NEAR (w.shelfB0, 1.52930, 1e-5);
    EXPECT_NEAR (w.shelfB1, -2.63612, 1e-5);
    EXPECT_NEAR (w.shelfB2, 1.15848, 1e-5);
    EXPECT_NEAR (w.shelfA1, -1.65378, 1e-5);
    EXPECT_NEAR (w.shelfA2, 0.70544, 1e-5);
    EXPECT_NEAR (w.hpB0, 0.99503, 1e-5);
    EXPECT_EQ (w.hpB2, w.hpB0);
    EXPECT_NEAR (w.hpB1, -1.99006, 1e-5);
    EXPECT_NEAR (w.hpA1, -1.99005, 1e-5);
    EXPECT_NEAR (w.hpA2, 0.99007, 1e-5);

    EXPECT_NEAR (cascadeGainDb (w, 20.0), -13.3, 0.05);
    EXPECT_NEAR (cascadeGainDb (w, 100.0), -1.2, 0.05);
    EXPECT_NEAR (cascadeGainDb (w, 1000.0), 0.4, 0.05);
    for (double f : { 5000.0, 8000.0, 12000.0, 20000.0 })
        EXPECT_NEAR (cascadeGainDb (w, f), 4.0, 0.1) << f;

    // A new rate redesigns; the same shelf then sits at the same frequency.
    const double b0At48 = w.shelfB0;
    w.power (b, 96000.0);
    EXPECT_EQ (w.designedRate, 96000.0);
    EXPECT_NE (w.shelfB0, b0At48);
    EXPECT_NEAR (cascadeGainDb (w, 1000.0), 0.4, 0.05);
}

TEST (Weigher, PowerIsTheWeightedMeanSquarePerSampleAndChannel)
{
    const double fs = 48000.0;
    const int n = 48000;

    // Identical channels: stereo, mono and a third channel all give the same mean square.
    for (int channels : { 1, 2, 3 })
    {
        family::IoStage::Weigher w;
        juce::AudioBuffer<float> b (channels, n);
        double phase = 0.0;
        fillSine (b, phase, 1000.0, 0.5f, fs);
        if (channels == 3)
            b.applyGain (2, 0, n, 8.0f);

        w.power (b, fs); // settles the filters
        fillSine (b, phase, 1000.0, 0.5f, fs);
        if (channels == 3)
            b.applyGain (2, 0, n, 8.0f);
        const double p = w.power (b, fs);

        const double expected = 0.125 * std::pow (10.0, cascadeGainDb (w, 1000.0) / 10.0);
        EXPECT_NEAR (p / expected, 1.0, 1e-3) << channels << " channels";
    }

    family::IoStage::Weigher w;
    juce::AudioBuffer<float> none (0, 64);
    EXPECT_EQ (w.power (none, fs), 0.0);
}

TEST (Weigher, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    const double fs = 48000.0;
    family::IoStage::Weigher w;
    juce::AudioBuffer<float> b (2, 480);
    double phase = 0.0;
    fillSine (b, phase, 1000.0, 0.5f, fs);
    const double before = w.power (b, fs);

    b.setSample (1, 10, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isnan (w.power (b, fs))) << "a block that cannot be measured says so";

    fillSine (b, phase, 1000.0, 0.5f, fs);
    const double after = w.power (b, fs);
    EXPECT_TRUE (std::isfinite (after));
    EXPECT_NEAR (after / before, 1.0, 0.05);
}

TEST (Weigher, SilenceAfterASignalSettlesTheFiltersAtZero)
{
    // The states must not linger as denormals on a silent track.
    const double fs = 48000.0;
    for (int channels : { 1, 2 })
    {
        family::IoStage::Weigher w;
        juce::AudioBuffer<float> b (channels, 512);
        double phase = 0.0;
        fillSine (b, phase, 1000.0, 0.5f, fs);
        w.power (b, fs);
        b.clear();
        for (int i = 0; i < 4000; ++i) // 43 s
            w.power (b, fs);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_EQ (w.shelfState (c, i), 0.0) << channels << " " << c << " " << i;
                EXPECT_EQ (w.hpState (c, i), 0.0) << channels << " " << c << " " << i;
            }
    }
}

TEST (IoStage, RampGainIsAudioBufferGainRampExactly)
{
    // Lengths around the ramp's inner chunk of 64, one and two channels, rising, falling and flat
    // ramps, a cleared buffer: the same samples, bit for bit, as AudioBuffer::applyGainRamp.
    std::mt19937 gen (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const struct
    {
        float from, to;
    } ramps[] = { { 1.0f, 1.4125376f }, { 0.7943282f, 1.0f }, { 2.0f, 0.01f }, { 1.3f, 1.3f } };
    for (int channels : { 1, 2 })
        for (int n : { 1, 3, 63, 64, 65, 200, 512 })
            for (const auto& r : ramps)
            {
                SCOPED_TRACE (testing::Message() << channels << " channel(s), " << n << " samples, " << r.from << " to " << r.to);
                juce::AudioBuffer<float> ours (channels, n), theirs (channels, n);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ours.setSample (c, i, dist (gen));
                theirs.makeCopyOf (ours);
                EXPECT_EQ (family::IoStage::rampGain (ours, r.from, r.to, family::InstructionSet::baseline), r.to);
                theirs.applyGainRamp (0, n, r.from, r.to);
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ (std::memcmp (ours.getReadPointer (c), theirs.getReadPointer (c), (size_t) n * sizeof (float)), 0) << "channel " << c;
            }

    juce::AudioBuffer<float> cleared (2, 32);
    cleared.clear();
    EXPECT_EQ (family::IoStage::rampGain (cleared, 1.0f, 2.0f, family::InstructionSet::baseline), 2.0f);
    EXPECT_TRUE (cleared.hasBeenCleared());
}

TEST (IoStage, FlushSubnormalsLeavesSignedZerosAtEveryLength)
{
    // At every block length a subnormal becomes a zero of its sign and everything else stays, but
    // for a signalling NaN, which the multiplication by one on x86-64 makes quiet (the bit by bit
    // way on other processors leaves it as it is).
    const std::uint32_t values[] = { 0x00000001u, 0x807fffffu, 0x00400000u, 0x00000000u, 0x80000000u, 0x3f800000u,
                                     0xbf000001u, 0x00800000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0x7f800001u,
                                     0xffa00005u, 0x7fffffffu, 0x7f7fffffu };
    const auto expected = [] (std::uint32_t b) {
        if ((b & 0x7f800000u) == 0)
            return b & 0x80000000u;
#if defined(__x86_64__)
        if ((b & 0x7f800000u) == 0x7f800000u && (b & 0x007fffffu) != 0)
            return b | 0x00400000u;
#endif
        return b;
    };
    const int count = (int) (sizeof values / sizeof values[0]);
    for (int length = 1; length <= 9; ++length)
        for (int channels = 1; channels <= 2; ++channels)
            for (int first = 0; first < count; ++first)
            {
                juce::AudioBuffer<float> b (channels, length);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                        std::memcpy (b.getWritePointer (c) + i, &values[(first + i + 3 * c) % count], sizeof (float));
                family::IoStage::flushSubnormals (b);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                    {
                        const std::uint32_t in = values[(first + i + 3 * c) % count];
                        std::uint32_t out;
                        std::memcpy (&out, b.getReadPointer (c) + i, sizeof out);
                        EXPECT_EQ (out, expected (in)) << std::hex << "0x" << in << " in a block of " << std::dec << length;
                    }
            }
}

TEST (IoStage, DbToGain)
{
    struct Case { float dB; float gain; float tol; };
    for (const auto& c : { Case { 0.0f, 1.0f, 0.0f }, Case { -24.0f, 0.0630957f, 1e-6f },
                           Case { 24.0f, 15.848932f, 1e-4f }, Case { -6.0f, 0.5011872f, 1e-6f },
                           Case { -99.9f, 1.011579e-5f, 1e-10f }, Case { -100.0f, 0.0f, 0.0f },
                           Case { -150.0f, 0.0f, 0.0f } })
        EXPECT_NEAR (family::IoStage::dbToGain (c.dB), c.gain, c.tol) << c.dB;

    EXPECT_EQ (family::IoStage::gainOf (nullptr), 1.0f);
    EXPECT_FALSE (family::IoStage::isOn (nullptr));
    std::atomic<float> v { 0.5f };
    EXPECT_FALSE (family::IoStage::isOn (&v));
    v = 0.51f;
    EXPECT_TRUE (family::IoStage::isOn (&v));
}

//==============================================================================
// A stage wired to parameter values of its own, driven by a steady stereo sine around an
// "engine" that scales the signal.
struct GainStage : ::testing::Test
{
    static constexpr double fs = 48000.0;

    std::atomic<float> inGain { 0.0f }, outGain { 0.0f }, gainMatch { 1.0f }, bypass { 0.0f };
    float deltaActive = 0.0f;
    family::IoStage io;
    double phase = 0.0;

    juce::AudioBuffer<float> lastInput, lastOutput;

    void SetUp() override
    {
        io.inGain = &inGain;
        io.outGain = &outGain;
        io.gainMatch = &gainMatch;
        io.bypass = &bypass;
        io.deltaActive = &deltaActive;
        io.prepare (fs);
    }

    void block (int n, float amp, float engineGain = 1.0f)
    {
        juce::AudioBuffer<float> b (2, n);
        fillSine (b, phase, 1000.0, amp, fs);
        lastInput.makeCopyOf (b);
        io.inputSide (b);
        if (! family::exactlyEqual (engineGain, 1.0f))
            b.applyGain (engineGain);
        io.outputSide (b);
        io.publishMatch();
        lastOutput.makeCopyOf (b);
    }

    void run (double seconds, int n, float amp, float engineGain = 1.0f)
    {
        for (int i = 0; i < (int) (seconds * fs / n); ++i)
            block (n, amp, engineGain);
    }

    double estimateDb() const { return 10.0 * std::log10 (io.inPower / std::max (1.0e-12, io.outPower)); }
};

TEST_F (GainStage, PerBlockSmoothingFactorsFollowTheBlockLength)
{
    struct Case { int n; double a; double b; };
    for (const auto& c : { Case { 64, 0.0013324, 0.0053191 }, Case { 512, 0.010610, 0.041769 } })
    {
        io.prepare (fs);
        block (c.n, 0.5f, 0.5f); // first measurement: taken as it is
        ASSERT_TRUE (io.matchReady);
        const double pin1 = io.inPower;
        EXPECT_EQ (pin1, io.blockInPower);
        const double target = (double) (float) estimateDb();
        EXPECT_NEAR (io.matchDb / target, c.b, 2e-6 + c.b * 1e-4) << c.n;

        block (c.n, 1.0f, 0.5f);
        const double a = (io.inPower - pin1) / (io.blockInPower - pin1);
        EXPECT_NEAR (a, c.a, c.a * 1e-4) << c.n;
    }
}

TEST_F (GainStage, CorrectionConvergesToTheInputLoudnessBeforeTheInputGain)
{
    struct Case { float inDb; float engineGain; double expectedDb; };
    for (const auto& c : { Case { 12.0f, 1.0f, -12.0 }, Case { 0.0f, 2.0f, -6.0206 },
                           Case { -6.0f, 1.0f, 6.0 }, Case { 24.0f, 10.0f, -24.0 },
                           Case { 0.0f, 0.01f, 24.0 } })
    {
        inGain = c.inDb;
        io.prepare (fs);
        float largest = 0.0f;
        for (int i = 0; i < (int) (6.0 * fs / 512); ++i)
        {
            block (512, 0.25f, c.engineGain);
            largest = std::max (largest, std::abs (io.matchDb));
        }

        EXPECT_NEAR (io.matchDb, c.expectedDb, 0.02) << c.inDb << " dB in, engine x" << c.engineGain;
        EXPECT_LE (largest, 24.0f);
        EXPECT_EQ (io.matchDbShown.load(), io.matchDb);
        EXPECT_EQ (io.outGainNow, family::IoStage::dbToGain (io.matchDb));

        if (std::abs (c.expectedDb) < 24.0)
        {
            // What leaves the stage is as loud (K-weighted) as what came in before the gain.
            family::IoStage::Weigher wi, wo;
            for (int k = 0; k < 3; ++k)
                wi.power (lastInput, fs), wo.power (lastOutput, fs);
            EXPECT_NEAR (10.0 * std::log10 (wo.power (lastOutput, fs) / wi.power (lastInput, fs)), 0.0, 0.03);
        }
    }
}

TEST_F (GainStage, InputGainMoveRetargetsWithinTheSameBlock)
{
    run (3.0, 512, 0.25f);
    ASSERT_NEAR (estimateDb(), 0.0, 0.01);
    const float before = io.matchDb;

    inGain = 6.0f;
    block (512, 0.25f);
    EXPECT_NEAR (estimateDb(), -6.0206, 0.05);
    EXPECT_NEAR (io.matchDb - before, -6.0206 * 0.041769, 0.01);
}

TEST_F (GainStage, QuietInputFreezesTheEstimate)
{
    run (1.0, 256, 0.25f, 2.0f);
    const float loudDb = io.matchDb;
    ASSERT_LT (loudDb, -1.0f);

    // The weighting filters ring for a moment after the signal stops.
    run (0.02, 256, 0.0f, 2.0f);
    const double inP = io.inPower, outP = io.outPower;
    const float db = io.matchDb, applied = io.outGainNow;
    EXPECT_NEAR (db, loudDb, 0.1f);

    run (0.5, 256, 0.0f, 2.0f);
    run (0.5, 256, 1.0e-4f, 2.0f); // a mean square far below -70 dB
    EXPECT_EQ (io.inPower, inP);
    EXPECT_EQ (io.outPower, outP);
    EXPECT_EQ (io.matchDb, db);
    EXPECT_EQ (io.outGainNow, applied);
}

TEST_F (GainStage, ABlockThatCannotBeMeasuredHoldsTheEstimate)
{
    // A NaN or infinite sample before or after the engine, as the very first measurement or
    // later on: the estimate holds, and matching carries on as if the block had not been there.
    struct Case { bool first; bool inOutput; float bad; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const auto& c : { Case { true, true, nan }, Case { true, false, inf }, Case { false, true, nan },
                           Case { false, true, -inf }, Case { false, false, nan } })
    {
        SCOPED_TRACE (testing::Message() << (c.first ? "first" : "later") << " block, " << (c.inOutput ? "output " : "input ") << c.bad);
        io.prepare (fs);
        if (! c.first)
            run (1.0, 512, 0.25f);
        const double inP = io.inPower, outP = io.outPower;
        const float db = io.matchDb;
        const bool ready = io.matchReady;

        juce::AudioBuffer<float> b (2, 512);
        fillSine (b, phase, 1000.0, 0.25f, fs);
        if (! c.inOutput)
            b.setSample (0, 100, c.bad);
        io.inputSide (b);
        if (c.inOutput)
            b.setSample (1, 100, c.bad);
        io.outputSide (b);
        EXPECT_EQ (io.matchReady, ready);
        EXPECT_EQ (io.inPower, inP);
        EXPECT_EQ (io.outPower, outP);
        EXPECT_EQ (io.matchDb, db);

        run (1.0, 512, 0.25f);
        EXPECT_NEAR (io.matchDb, 0.0f, 0.05f) << "an engine that changes nothing needs no correction";
    }
}

TEST_F (GainStage, CorrectionIsAppliedAndShownOnlyWhileMatchingIsActive)
{
    struct Case { float match; float delta; bool active; };
    for (const auto& c : { Case { 1.0f, 0.0f, true }, Case { 0.0f, 0.0f, false },
                           Case { 1.0f, 1.0f, false }, Case { 0.0f, 1.0f, false } })
    {
        gainMatch = c.match;
        deltaActive = c.delta;
        io.prepare (fs);
        run (2.0, 512, 0.25f, 2.0f);

        // The estimate runs whether matching is on or off, but not while delta listening: the
        // engine's output is then only the difference.
        if (c.delta > 0.5f)
        {
            EXPECT_FALSE (io.matchReady);
            EXPECT_EQ (io.matchDb, 0.0f);
        }
        else
        {
            EXPECT_NEAR (io.matchDb, -6.02, 0.3) << c.match;
        }
        EXPECT_EQ (io.matchDbShown.load(), c.active ? io.matchDb : 0.0f);
        EXPECT_EQ (io.outGainNow, c.active ? family::IoStage::dbToGain (io.matchDb) : 1.0f);
    }
}

TEST_F (GainStage, DeltaListeningLeavesTheCorrectionWhereItWas)
{
    // Settled at -6 dB; then seconds of delta listening, whose difference signal is far quieter
    // than the sound: when it ends, the next block ramps back to the same -6 dB, not to a boost.
    gainMatch = 1.0f;
    run (3.0, 512, 0.25f, 2.0f);
    const float settled = io.matchDb;
    ASSERT_NEAR (settled, -6.02f, 0.1f);
    const double inP = io.inPower, outP = io.outPower;

    deltaActive = 1.0f;
    run (5.0, 512, 0.25f, 0.05f);
    EXPECT_EQ (io.matchDb, settled);
    EXPECT_EQ (io.inPower, inP);
    EXPECT_EQ (io.outPower, outP);
    EXPECT_EQ (io.matchDbShown.load(), 0.0f);

    deltaActive = 0.0f;
    block (512, 0.25f, 2.0f);
    EXPECT_NEAR (io.matchDb, settled, 0.01f);
    EXPECT_EQ (io.outGainNow, family::IoStage::dbToGain (io.matchDb));
    EXPECT_FLOAT_EQ (lastOutput.getSample (0, 0), lastInput.getSample (0, 0) * 2.0f);
    EXPECT_EQ (io.matchDbShown.load(), io.matchDb);
}

TEST_F (GainStage, FirstMeasurementIsGatheredOverSoundAndTheGapsBetween)
{
    // Asked to gather, the first measurement sums every block from the first sounding one on
    // (the gaps too, where a plug-in's latency brings the end of each sound) until the input has
    // sounded for the given length, takes one block more, and seeds from the sums.
    gainMatch = 1.0f;
    struct Case { int blockLength; int gather; int seedingBlock; };
    for (const auto& c : { Case { 64, 0, 1 }, Case { 64, 480, 9 }, Case { 512, 2400, 6 } })
    {
        io.firstMeasurementLength = c.gather;
        io.prepare (fs);
        int blocks = 0;
        while (! io.matchReady && blocks < 100)
        {
            block (c.blockLength, 0.25f);
            ++blocks;
        }
        EXPECT_EQ (blocks, c.seedingBlock) << c.blockLength << " " << c.gather;
    }

    // Short sounds with true silence between them still add up to a first measurement.
    io.firstMeasurementLength = 2400;
    io.prepare (fs);
    int blocks = 0;
    while (! io.matchReady && blocks < 2000)
    {
        block (64, blocks % 80 < 2 ? 0.25f : 0.0f); // 2.7 ms of sound every 107 ms
        ++blocks;
    }
    EXPECT_LT (blocks, 2000);
    EXPECT_NEAR (10.0 * std::log10 (io.inPower / io.outPower), 0.0, 0.2);
}

TEST_F (GainStage, InputGainMoveWhileGatheringTheFirstMeasurement)
{
    // The output sums gathered before a move were taken at the old input gain: they follow the
    // move as the settled estimate does, so the seeded estimate is that of the gain now in force.
    // An engine that changes nothing: the estimate is the input gain, taken back.
    io.firstMeasurementLength = 2400; // 50 ms at 48 kHz
    struct Case { float fromDb, toDb; int moveAtBlock; };
    for (const auto& c : { Case { 0.0f, 6.0f, 10 }, Case { 0.0f, -3.0f, 10 }, Case { -12.0f, -6.0f, 20 } })
    {
        SCOPED_TRACE (testing::Message() << c.fromDb << " to " << c.toDb << " dB at block " << c.moveAtBlock);
        inGain = c.fromDb;
        io.prepare (fs);
        int blocks = 0;
        while (! io.matchReady && blocks < 100)
        {
            if (blocks == c.moveAtBlock)
                inGain = c.toDb;
            block (64, 0.25f);
            ++blocks;
        }
        ASSERT_TRUE (io.matchReady);
        ASSERT_GT (blocks, c.moveAtBlock + 10);
        // The block of the move itself ramps from the old gain to the new one (one block in 39).
        EXPECT_NEAR (estimateDb(), -c.toDb, 0.1);
    }
}

TEST_F (GainStage, UnityGainsLeaveTheAudioBitExact)
{
    gainMatch = 0.0f;
    family::IoStage unwired;
    unwired.prepare (fs);

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.5f, 1.5f);
    std::uniform_int_distribution<int> len (1, 700);

    for (int blockIndex = 0; blockIndex < 50; ++blockIndex)
    {
        // Gains within a hair of unity count as unity; a short excursion of the input gain ramps
        // away and back, and the block after it is clean again.
        inGain = blockIndex == 10 ? 6.0f : (blockIndex % 3 == 0 ? 5.0e-6f : 0.0f);
        outGain = blockIndex % 4 == 1 ? -5.0e-6f : 0.0f;
        const bool expectUntouched = blockIndex != 10 && blockIndex != 11;

        juce::AudioBuffer<float> b (2, len (rng));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, dist (rng));
        juce::AudioBuffer<float> original (b), other (b);

        io.inputSide (b);
        io.outputSide (b);
        unwired.inputSide (other);
        unwired.outputSide (other);

        for (int c = 0; c < 2; ++c)
        {
            const size_t bytes = sizeof (float) * (size_t) b.getNumSamples();
            EXPECT_EQ (std::memcmp (other.getReadPointer (c), original.getReadPointer (c), bytes), 0);
            if (expectUntouched)
            {
                EXPECT_EQ (std::memcmp (b.getReadPointer (c), original.getReadPointer (c), bytes), 0) << blockIndex;
            }
        }
    }
    EXPECT_EQ (io.inGainNow, 1.0f);
    EXPECT_EQ (io.outGainNow, 1.0f);
}

TEST_F (GainStage, GainsRampLinearlyAcrossTheBlockOnEveryChannel)
{
    gainMatch = 0.0f;
    inGain = 6.0f;
    outGain = -100.0f;

    juce::AudioBuffer<float> b (3, 4);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
            b.setSample (c, i, 1.0f);

    io.inputSide (b);
    const float g = family::IoStage::dbToGain (6.0f);
    const float step = (g - 1.0f) / 4.0f;
    for (int c = 0; c < 3; ++c)
    {
        float expected = 1.0f;
        for (int i = 0; i < 4; ++i, expected += step)
            EXPECT_EQ (b.getSample (c, i), expected) << c << "," << i;
    }
    EXPECT_EQ (io.inGainNow, g);

    // -100 dB is silence: the output ramps to exactly 0 and stays there.
    io.outputSide (b);
    EXPECT_EQ (io.outGainNow, 0.0f);
    io.inputSide (b);
    io.outputSide (b);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (b.getSample (c, i), 0.0f);
}

TEST_F (GainStage, PrepareResetsTheGainSideAndKeepsTheMeters)
{
    run (0.5, 512, 0.25f, 2.0f);
    io.inTap.peak[0] = 0.75f;
    io.outTap.count = 99;
    const double shelfB0 = io.inWeigher.shelfB0;

    inGain = -6.0f;
    outGain = 3.0f;
    io.prepare (96000.0);

    EXPECT_EQ (io.sampleRate, 96000.0);
    EXPECT_FALSE (io.matchReady);
    EXPECT_EQ (io.matchDb, 0.0f);
    EXPECT_EQ (io.inPower, 0.0);
    EXPECT_EQ (io.outPower, 0.0);
    EXPECT_EQ (io.matchDbShown.load(), 0.0f);
    EXPECT_EQ (io.inGainNow, family::IoStage::dbToGain (-6.0f));
    EXPECT_EQ (io.outGainNow, family::IoStage::dbToGain (3.0f));
    EXPECT_EQ (io.inWeigher.shelfB0, shelfB0);
    EXPECT_EQ (io.inWeigher.shelfState (0, 0), 0.0);
    EXPECT_EQ (io.outWeigher.hpState (1, 1), 0.0);
    EXPECT_EQ (io.inTap.peak[0].load(), 0.75f);
    EXPECT_EQ (io.outTap.count.load(), 99);
}
} // namespace
