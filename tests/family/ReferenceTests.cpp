// The I/O stage's measurements against their straightforward forms, kept here as the reference:
// the true-peak estimator one sample at a time, the K-weighting one channel at a time, and the
// meter feed sample by sample. The fast forms must agree on drum-like material.

#include "family/IoStage.h"
#include "family/TruePeak.h"
#include "tests/common/DrumSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// ---- straightforward forms --------------------------------------------------------------------

// The estimator as a plain loop over phases and taps.
struct ReferenceTruePeak
{
    // Four phases of 32 taps, interleaved: tap k of phase p is at 4 * k + p.
    float coef[128];
    float hist[32] {};
    int pos = 0;

    ReferenceTruePeak()
    {
        // The coefficients come from the class under test, so the comparison covers the filtering
        // and not the design.
        const family::TruePeak designed;
        std::copy (designed.coef, designed.coef + 128, coef);
    }

    float step (float x)
    {
        // The mask wraps the 32-entry ring in both directions: 31 + 1 becomes 0, and in the tap
        // loop below pos 2 with k = 5 gives -3 & 31 = 29.
        pos = (pos + 1) & 31;
        hist[pos] = x;
        float m = std::abs (x);
        for (int p = 0; p < 4; ++p)
        {
            float y = 0.0f;
            for (int k = 0; k < 32; ++k)
                y += coef[4 * k + p] * hist[(pos - k) & 31];
            m = std::abs (y) > m ? std::abs (y) : m;
        }
        return m;
    }
};

struct ReferenceWeigher
{
    double sb[5] {}, hb[5] {};
    double shelf[2][2] {}, hp[2][2] {};

    // Copies the coefficients once, so the given weigher must already be designed for the rate in
    // use; a later redesign is not followed.
    explicit ReferenceWeigher (const family::IoStage::Weigher& designed)
    {
        const double s[5] = { designed.shelfB0, designed.shelfB1, designed.shelfB2, designed.shelfA1, designed.shelfA2 };
        const double h[5] = { designed.hpB0, designed.hpB1, designed.hpB2, designed.hpA1, designed.hpA2 };
        std::copy (s, s + 5, sb);
        std::copy (h, h + 5, hb);
    }

    // One second-order section in transposed direct form II, with c holding b0, b1, b2, a1, a2.
    // From zero state, an input of 1 returns b0 and leaves b1 - a1 * b0 and b2 - a2 * b0 for the
    // next two samples.
    static double section (const double* c, double* s, double x)
    {
        const double y = c[0] * x + s[0];
        // Has to come before the s[1] update, since it needs the value s[1] had after the previous
        // sample.
        s[0] = c[1] * x - c[3] * y + s[1];
        s[1] = c[2] * x - c[4] * y;
        return y;
    }

    double power (const juce::AudioBuffer<float>& b)
    {
        const int used = std::min (b.getNumChannels(), 2), n = b.getNumSamples();
        // Also keeps the division at the end away from 0 / 0.
        if (used < 1 || n < 1)
            return 0.0;
        double sum = 0.0;
        for (int c = 0; c < used; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double y = section (hb, hp[c], section (sb, shelf[c], (double) b.getSample (c, i)));
                sum += y * y;
            }
        // The mean is over samples and channels, so a mono signal and the same signal on both
        // channels give the same power.
        return sum / ((double) n * (used >= 2 ? 2.0 : 1.0));
    }
};

// The meter feed sample by sample, with its own estimators.
struct ReferenceTap
{
    float peak[2] {}, sumSq[2] {};
    int flatRun[2] {};
    bool clip = false;
    ReferenceTruePeak tp[2];

    void feed (const juce::AudioBuffer<float>& b, bool truePeak)
    {
        const int used = std::min (b.getNumChannels(), 2);
        for (int c = 0; c < used; ++c)
        {
            // Gathered per block first and then added to the running values. The grouping affects
            // float rounding, and the sums are later compared to within a few units in the last
            // place.
            float blockPeak = 0.0f, blockSum = 0.0f;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float x = b.getSample (c, i);
                const float ax = std::abs (x);
                // The estimator has to see each sample to keep its history right. Its result goes
                // to the peak only; the clip rules below use the plain magnitude.
                const float d = truePeak ? tp[c].step (x) : ax;
                if (ax > 1.0f)
                    clip = true;
                else if (ax >= 0.9995f)
                {
                    // Tested before the increment, so a count of 2 means this sample is the third.
                    // The branch for overs above does not touch the counter, which neither extends
                    // nor ends a run.
                    if (flatRun[c] >= 2)
                        clip = true;
                    ++flatRun[c];
                }
                else
                    flatRun[c] = 0;
                blockPeak = std::max (blockPeak, d);
                blockSum += x * x;
            }
            peak[c] = std::max (peak[c], blockPeak);
            sumSq[c] += blockSum;
        }
    }
};

// ---- helpers ------------------------------------------------------------------------------------

// Block lengths that line up with none of the kernels' strides, and the common host sizes.
const std::vector<int> blockPattern = { 1, 7, 16, 64, 500, 3, 512, 31, 33, 129 };

// Fills at most two channels; further ones would stay undefined. The range from start to start + n
// must lie inside the signal.
juce::AudioBuffer<float> slice (const testsignals::Signal& s, int channels, int start, int n)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, s.left[(size_t) (start + i)]);
        if (channels > 1)
            b.setSample (1, i, s.right[(size_t) (start + i)]);
    }
    return b;
}

template <typename PerBlock>
void inBlocks (const testsignals::Signal& s, int channels, PerBlock&& perBlock)
{
    const int total = (int) s.left.size();
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        // The pattern repeats every 1296 samples and the last block is cut to what is left. For
        // 4800 samples, three full rounds leave 912; the next six lengths use 591, and the 512
        // after them is cut to 321.
        const int n = std::min (blockPattern[(size_t) b % blockPattern.size()], total - pos);
        perBlock (slice (s, channels, pos, n));
        pos += n;
    }
}

const char* kernelName (family::TruePeak::Kernel k)
{
    return k == family::TruePeak::Kernel::avx2 ? "avx2" : (k == family::TruePeak::Kernel::lanes ? "lanes" : "portable");
}
} // namespace

TEST (TruePeakBlock, EveryKernelMatchesTheSampleBySampleEstimator)
{
    using Kernel = family::TruePeak::Kernel;
    for (Kernel kernel : { Kernel::portable, Kernel::lanes, Kernel::avx2 })
    {
        if (! family::TruePeak::kernelAvailable (kernel))
            continue;
        for (double fs : { 44100.0, 48000.0, 96000.0 })
            for (const auto& s : testsignals::drumSignals (fs))
            {
                SCOPED_TRACE (testing::Message() << kernelName (kernel) << ", " << s.name << ", " << fs << " Hz");
                family::TruePeak fast;
                ReferenceTruePeak reference;
                double worst = 0.0;
                inBlocks (s, 1, [&] (const juce::AudioBuffer<float>& b) {
                    float expected = 0.0f;
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        expected = std::max (expected, reference.step (b.getSample (0, i)));
                    const float got = fast.blockPeak (b.getReadPointer (0), b.getNumSamples(), kernel);
                    worst = std::max (worst, (double) std::abs (got - expected));
                    if (s.name == "silence")
                    {
                        EXPECT_EQ (got, 0.0f);
                    }
                });
                EXPECT_LE (worst, 1e-5);

                // The history is left exactly as the one-sample steps leave it.
                EXPECT_EQ (fast.pos, reference.pos);
                for (int k = 0; k < 32; ++k)
                    EXPECT_EQ (fast.hist[k], reference.hist[k]) << k;
            }
    }
    EXPECT_TRUE (family::TruePeak::kernelAvailable (family::TruePeak::bestKernel()));
}

TEST (TruePeakBlock, TheBuildsReadTheSameBitForBit)
{
    // The AVX2 kernel takes sixteen samples per step and leaves the rest of a stretch to the
    // four-lane kernel's steps of eight: every sample goes through the same operations either
    // way, so every block reads the same. Lengths around both steps and the 256-sample stretch,
    // and a NaN inside a step, which neither may let through.
    using Kernel = family::TruePeak::Kernel;
    if (! family::TruePeak::kernelAvailable (Kernel::avx2))
        GTEST_SKIP() << "no AVX2 on this processor: the four-lane kernel is the only one";
    const std::vector<int> lengths = { 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 255, 256, 257, 500, 513 };
    for (const auto& s : testsignals::drumSignals (48000.0))
        for (bool withNaN : { false, true })
        {
            SCOPED_TRACE (testing::Message() << s.name << (withNaN ? ", with a NaN" : ""));
            std::vector<float> x = s.left;
            if (withNaN)
                x[x.size() / 3] = std::numeric_limits<float>::quiet_NaN();
            family::TruePeak lanes, avx2;
            size_t pos = 0;
            for (size_t b = 0; pos < x.size(); ++b)
            {
                const int n = (int) std::min ((size_t) lengths[b % lengths.size()], x.size() - pos);
                const float a = lanes.blockPeak (x.data() + pos, n, Kernel::lanes);
                const float w = avx2.blockPeak (x.data() + pos, n, Kernel::avx2);
                ASSERT_EQ (std::memcmp (&a, &w, sizeof a), 0) << "block " << b << " of " << n << ": " << a << " vs " << w;
                pos += (size_t) n;
            }
        }
}

TEST (TruePeakBlock, BlockAndStepCanBeMixedOnOneEstimator)
{
    // A block after single steps, and single steps after a block, continue the same history.
    const auto s = testsignals::drumSignal ("snare", 48000.0, 0.1);
    family::TruePeak mixed;
    ReferenceTruePeak reference;
    size_t i = 0;
    // Each round uses 5 + 37 = 42 samples, so 40 rounds need a signal of at least 1680. The ring
    // position moves on by 42 mod 32 = 10 per round, which makes the blocks start at changing
    // places in the ring.
    for (int round = 0; round < 40; ++round)
    {
        for (int k = 0; k < 5; ++k, ++i)
            EXPECT_NEAR (mixed.step (s.left[i]), reference.step (s.left[i]), 1e-5f);
        // This loop leaves i alone, so that blockPeak reads the same 37 samples; i moves on only
        // afterwards.
        float expected = 0.0f;
        for (int k = 0; k < 37; ++k)
            expected = std::max (expected, reference.step (s.left[i + (size_t) k]));
        EXPECT_NEAR (mixed.blockPeak (&s.left[i], 37), expected, 1e-5f);
        i += 37;
    }
}

TEST (WeigherReference, BothChannelsAtOnceMatchOneChannelAtATime)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
            for (const auto& s : testsignals::drumSignals (fs))
            {
                SCOPED_TRACE (testing::Message() << s.name << ", " << channels << " ch, " << fs << " Hz");
                family::IoStage::Weigher fast;
                fast.design (fs);
                ReferenceWeigher reference (fast);
                inBlocks (s, channels, [&] (const juce::AudioBuffer<float>& b) {
                    const double expected = reference.power (b);
                    const double got = fast.power (b, fs);
                    EXPECT_NEAR (got, expected, 1e-12 + 1e-9 * expected);
                });
                for (int c = 0; c < channels; ++c)
                    for (int k = 0; k < 2; ++k)
                    {
                        EXPECT_NEAR (fast.shelfState (c, k), reference.shelf[c][k], 1e-12);
                        EXPECT_NEAR (fast.hpState (c, k), reference.hp[c][k], 1e-12);
                    }
            }
}

TEST (MeterTapReference, FeedMatchesTheSampleBySampleForm)
{
    for (bool truePeak : { false, true })
        for (int channels : { 1, 2 })
            for (const auto& s : testsignals::drumSignals (48000.0))
            {
                SCOPED_TRACE (testing::Message() << s.name << ", " << channels << " ch, true peak " << truePeak);
                family::IoStage io;
                io.truePeak = truePeak;
                ReferenceTap reference;
                // Nothing reads the tap in between, so peak, sum and clip flag build up over the
                // whole signal on both sides, and each block checks the totals so far.
                inBlocks (s, channels, [&] (const juce::AudioBuffer<float>& b) {
                    io.feedMeter (io.outTap, b);
                    reference.feed (b, truePeak);
                    for (int c = 0; c < channels; ++c)
                    {
                        EXPECT_NEAR (io.outTap.peak[c].load(), reference.peak[c], 1e-5f);
                        EXPECT_FLOAT_EQ (io.outTap.sumSq[c].load(), reference.sumSq[c]);
                        // Run counters and clip flag depend on comparisons of the raw samples
                        // alone, so they must agree exactly; only peak and sum get a tolerance.
                        EXPECT_EQ (io.outTap.flatRun[c], reference.flatRun[c]);
                    }
                    EXPECT_EQ (io.outTap.clip.load(), reference.clip);
                });
            }
}
