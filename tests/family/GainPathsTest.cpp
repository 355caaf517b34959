// The two builds of the gain ramps' loops (baseline and AVX2) give the samples of
// AudioBuffer::applyGainRamp bit for bit: the steps of the ramp, the multiplications and a
// steady gain of 0, which clears the samples rather than multiplying them.

#include <gtest/gtest.h>

#include "family/IoStage.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Path = family::InstructionSet;

struct PathGuard
{
    ~PathGuard() { family::preferInstructionSet (family::processorRuns (Path::avx2) ? Path::avx2 : Path::baseline); }
};
} // namespace

TEST (GainPaths, BothBuildsRampAsAudioBufferDoes)
{
    PathGuard guard;
    std::mt19937 gen (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const struct
    {
        float from, to;
    } ramps[] = { { 1.0f, 1.4125376f }, { 0.7943282f, 1.0f }, { 2.0f, 0.01f }, { 1.3f, 1.3f },
                  { 0.0f, 0.5f },      { 0.5f, 0.0f },       { 0.0f, 0.0f },  { 0.251189f, 0.251189f } };

    // Lengths around the steps of eight and the ramp's inner chunk of 64.
    std::vector<int> lengths;
    for (int n = 1; n <= 20; ++n)
        lengths.push_back (n);
    for (int n : { 63, 64, 65, 127, 128, 129, 200 })
        lengths.push_back (n);

    for (Path path : { Path::baseline, Path::avx2 })
    {
        if (! family::processorRuns (path))
            continue;
        family::preferInstructionSet (path);
        for (int channels : { 1, 2, 3 })
            for (int n : lengths)
                for (const auto& r : ramps)
                {
                    SCOPED_TRACE (testing::Message() << (path == Path::avx2 ? "AVX2" : "baseline") << ", " << channels << " channel(s), "
                                                     << n << " samples, " << r.from << " to " << r.to);
                    juce::AudioBuffer<float> ours (channels, n), theirs (channels, n);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                            ours.setSample (c, i, dist (gen));
                    ours.setSample (channels - 1, n / 2, -std::numeric_limits<float>::infinity()); // cleared, not NaN, at a gain of 0
                    theirs.makeCopyOf (ours);
                    EXPECT_EQ (family::IoStage::rampGain (ours, r.from, r.to, path), r.to);
                    theirs.applyGainRamp (0, n, r.from, r.to);
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ (std::memcmp (ours.getReadPointer (c), theirs.getReadPointer (c), (size_t) n * sizeof (float)), 0)
                            << "channel " << c;
                }
    }
}

TEST (GainPaths, KeptConversionGivesDbToGainForEveryValueInTurn)
{
    // Repeats (kept), changes, a return to an earlier value, the silence floor, both zeros and a
    // NaN (converted every time): always what dbToGain gives, bit for bit.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float run[] = { 0.0f, 3.0f, 3.0f, 3.0f, -2.0f, 3.0f, -100.0f, -100.0f, -150.0f, -0.0f, 0.0f,
                          24.0f, nan, nan, -6.0206f, -6.0206f, 1e-7f, 1e-7f, 0.0f };
    family::IoStage::GainOfDb kept;
    for (float dB : run)
    {
        SCOPED_TRACE (testing::Message() << dB << " dB");
        const float want = family::IoStage::dbToGain (dB);
        const float got = kept (dB);
        EXPECT_EQ (std::memcmp (&got, &want, sizeof got), 0) << got << " vs " << want;
    }

    // Through a parameter, and without one.
    std::atomic<float> parameter { -2.0f };
    EXPECT_EQ (kept.of (&parameter), family::IoStage::dbToGain (-2.0f));
    parameter = 6.0f;
    EXPECT_EQ (kept.of (&parameter), family::IoStage::dbToGain (6.0f));
    EXPECT_EQ (kept.of (nullptr), 1.0f);
}
