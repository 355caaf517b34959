// The two builds of the channel path's stage loops (baseline and AVX2) give the same output bit for
// bit with every stage at work: tone curves of several modes, harmonics, air, gains, mono and
// stereo, changes of setting half way and blocks of awkward lengths.

#include "engine/ChannelPath.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using thrack::ChannelPath;
using Path = ChannelPath::Path;

// Restores the build chosen at load when a test ends.
struct PathGuard
{
    ~PathGuard() { ChannelPath::usePath (ChannelPath::pathAvailable (Path::avx2) ? Path::avx2 : Path::baseline); }
};

// A drum-like test signal: decaying noise bursts over a low sine, different in each channel.
std::vector<float> drums (int n, int channel)
{
    std::vector<float> v ((size_t) n);
    std::uint32_t seed = 777u + (std::uint32_t) channel;
    for (int i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
        const int t = i % 9000;
        v[(size_t) i] = 0.8f * std::exp (-t / 600.0f) * noise + 0.3f * (float) std::sin (0.013 * i * (1 + channel)) * std::exp (-t / 4000.0f);
    }
    return v;
}

struct Setting
{
    float mode, amount, thrack, air;
};

std::vector<float> render (Path path, double rate, bool stereo, const Setting& first, const Setting& second)
{
    ChannelPath::usePath (path);
    thrack::Engine e;
    e.prepare (rate);
    const int n = (int) (rate * 0.6);
    std::vector<float> ch0 = drums (n, 0), ch1 = drums (n, 1);
    constexpr int blocks[] = { 1, 7, 64, 500, 16, 3, 1024, 129 };
    int pos = 0, b = 0;
    while (pos < n)
    {
        const Setting& s = pos < n / 2 ? first : second;
        e.setParameters (s.mode, s.amount, s.thrack, s.air);
        const int len = std::min (blocks[b++ % 8], n - pos);
        e.process (ch0.data() + pos, stereo ? ch1.data() + pos : nullptr, len);
        pos += len;
    }
    if (stereo)
        ch0.insert (ch0.end(), ch1.begin(), ch1.end());
    return ch0;
}
} // namespace

TEST (ChannelPaths, AvxAndBaselineBuildsAgreeExactly)
{
    if (! ChannelPath::pathAvailable (Path::avx2))
        GTEST_SKIP() << "no AVX2 on this processor: the baseline build is the only one";
    PathGuard guard;

    const struct
    {
        Setting first, second;
    } cases[] = {
        { { 0, 100, -100, 1 }, { 0, 100, -100, 1 } },  // every stage on
        { { 1, 60, 100, 0.5f }, { 4, 100, -40, 1 } },  // mode change (tone crossfade) half way
        { { 2, 0, -100, 0 }, { 2, 100, 30, 0.7f } },   // tone and air switched on half way
        { { 3, 100, 0, 1 }, { 3, 0, 0, 0 } },          // and off again
    };
    for (double rate : { 44100.0, 96000.0 })
        for (bool stereo : { true, false })
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (stereo ? "stereo" : "mono") << ", mode " << c.first.mode
                                                 << " then " << c.second.mode);
                const auto baseline = render (Path::baseline, rate, stereo, c.first, c.second);
                const auto avx2 = render (Path::avx2, rate, stereo, c.first, c.second);
                ASSERT_EQ (baseline.size(), avx2.size());
                EXPECT_EQ (std::memcmp (baseline.data(), avx2.data(), baseline.size() * sizeof (float)), 0);
            }
}

TEST (ChannelPaths, UsePathFallsBackToTheBaselineWithoutAvx2)
{
    PathGuard guard;
    EXPECT_TRUE (ChannelPath::pathAvailable (Path::baseline));
    ChannelPath::usePath (Path::avx2); // must be safe whatever the processor
    const auto out = render (Path::avx2, 48000.0, true, { 0, 100, -100, 1 }, { 0, 100, -100, 1 });
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
}
