// The two builds of the engine's vector loops (baseline and AVX2: the channel path's stages, the
// gain computer's targets, smoothing, logarithms and powers) give the same output bit for bit with
// every stage at work: tone curves of several modes, harmonics, air, gains, mono and stereo,
// changes of setting half way and blocks of awkward lengths.

#include "engine/fast/ChannelPath.h"
#include "engine/fast/Builds.h"
#include "engine/Engine.h"
#include "engine/FastMath.h"
#include "engine/ModeTable.h"
#include "engine/PitchFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Path = family::InstructionSet;

// Restores the build chosen at load when a test ends.
struct PathGuard
{
    ~PathGuard() { family::preferInstructionSet (family::processorRuns (Path::avx2) ? Path::avx2 : Path::baseline); }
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
    family::preferInstructionSet (path);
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

// The channel path on its own, stretch after stretch, through one build: the tone chain with the
// low cut and the top shelf on or off as asked (five different sections, so that sections run in
// the wrong order or paired with the wrong partner would show), stretches of every length from 1
// to 16, and stretches whose stages run on every sample (the AVX2 build then takes the sections
// two at a time) or on some only. Returns every output sample and, at the end, every state.
std::vector<double> runChannelPath (Path path, bool lowCut, bool top, bool stereo)
{
    family::preferInstructionSet (path);
    const double rate = 48000.0;
    thrack::Exciters exciters;
    exciters.design (rate);
    thrack::BandSplit bands;
    bands.prepare (rate);
    thrack::ToneStage tone;
    tone.reset (0, 1.0f, 90.0f, rate);
    tone.smile.lowCutOn = lowCut;
    tone.smile.topOn = top;
    tone.smile.lowCut1 = exciters.airShelf;
    tone.smile.lowCut2 = exciters.exciteBell;
    tone.smile.top = exciters.airLowPass;

    thrack::ChannelPath channels (tone, exciters, bands);
    const std::vector<float> in0 = drums (6000, 0), in1 = drums (6000, 1);
    std::vector<double> out;
    size_t pos = 0;
    for (int stretch = 0; pos + 16 <= in0.size(); ++stretch)
    {
        const int n = 1 + (stretch * 7) % 16;
        // Which stages run: on every sample, on some, or not at all.
        const int toneWhere = stretch % 3, airWhere = (stretch / 3) % 3, gainsWhere = (stretch / 9) % 3;
        thrack::StretchValues st;
        st.anyTone = st.anyAir = st.anyActive = false;
        for (int j = 0; j < n; ++j)
        {
            const bool toneOn = toneWhere == 0 || (toneWhere == 1 && j % 5 != 2);
            const bool airOn = airWhere == 0 || (airWhere == 1 && j % 4 != 1);
            st.amount[j] = toneOn ? 0.3f + 0.04f * (float) j : 0.0f;
            st.air[j] = airOn ? 1.0f - 0.05f * (float) j : 0.00005f;
            st.active[j] = gainsWhere == 0 || (gainsWhere == 1 && j % 3 == 0);
            st.highGain[j] = 1.5f - 0.07f * (float) j;
            st.lowGain[j] = 0.6f + 0.03f * (float) j;
            st.anyTone |= toneOn;
            st.anyAir |= airOn;
            st.anyActive |= st.active[j];
        }
        thrack::FloatPair y[thrack::stretchCapacity];
        for (int j = 0; j < n; ++j)
            y[j] = thrack::floatPairOf (in0[pos + (size_t) j], stereo ? in1[pos + (size_t) j] : 0.0f);
        channels.run (y, st, n, family::preparedInstructionSet());
        for (int j = 0; j < n; ++j)
        {
            out.push_back (y[j][0]);
            out.push_back (y[j][1]);
        }
        pos += (size_t) n;
    }
    out.push_back (tone.stateSum());
    const auto& x = exciters.states;
    const thrack::PairedState* all[] = { &x.exciteHighPass, &x.exciteBell, &x.exciteLowPass, &x.airShelf, &x.airHighPass, &x.airLowPass, &bands.state };
    for (const thrack::PairedState* s : all)
        for (int c = 0; c < 2; ++c)
        {
            out.push_back (s->s1[c]);
            out.push_back (s->s2[c]);
        }
    for (int c = 0; c < 2; ++c)
        for (float v : { exciters.exciteDcIn[c], exciters.exciteDcOut[c], exciters.airDcIn[c], exciters.airDcOut[c] })
            out.push_back (v);
    return out;
}
} // namespace

TEST (EnginePaths, ChannelPathBuildsAgreeExactly)
{
    if (! family::processorRuns (Path::avx2))
        GTEST_SKIP() << "no AVX2 on this processor: the baseline build is the only one";
    PathGuard guard;

    for (bool lowCut : { false, true })
        for (bool top : { false, true })
            for (bool stereo : { true, false })
            {
                SCOPED_TRACE (testing::Message() << "low cut " << lowCut << ", top " << top << (stereo ? ", stereo" : ", mono"));
                const auto baseline = runChannelPath (Path::baseline, lowCut, top, stereo);
                const auto avx2 = runChannelPath (Path::avx2, lowCut, top, stereo);
                ASSERT_EQ (baseline.size(), avx2.size());
                EXPECT_EQ (std::memcmp (baseline.data(), avx2.data(), baseline.size() * sizeof (double)), 0);
                // The stretches did move the sound and every state.
                EXPECT_NE (baseline[100], 0.0);
            }
}

TEST (EnginePaths, AvxAndBaselineBuildsAgreeExactly)
{
    if (! family::processorRuns (Path::avx2))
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

TEST (EnginePaths, StretchLogarithmsAndPowersAgreeExactly)
{
    if (! family::processorRuns (Path::avx2))
        GTEST_SKIP() << "no AVX2 on this processor: the baseline build is the only one";
    PathGuard guard;

    // Ordinary values over the whole range, and the ones the library takes (zero, negative,
    // denormal, infinite, NaN, beyond +-30), in every lane position and stretch length.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = { 0.0f, -0.0f, -1.0f, inf, -inf, nan, 1e-40f, 31.0f, -45.0f, 1.0f, 30.0f, -30.0f };
    for (double v = -38.0; v < 38.0; v += 0.37)
        values.push_back ((float) std::pow (10.0, v));
    for (double g = -31.0; g < 31.0; g += 0.013)
        values.push_back ((float) g);

    for (int n : { 1, 5, 8, 13, 16 })
        for (size_t start = 0; start < values.size(); start += 3)
        {
            float in[16], base[16], avx[16];
            for (int j = 0; j < 16; ++j)
                in[j] = values[(start + (size_t) j) % values.size()];
            for (int f = 0; f < 2; ++f)
            {
                auto run = [&] (float* out) { f == 0 ? thrack::entriesOf (family::preparedInstructionSet()).log10Stretch (in, out, n) : thrack::entriesOf (family::preparedInstructionSet()).pow10Stretch (in, out, n); };
                family::preferInstructionSet (Path::baseline);
                run (base);
                family::preferInstructionSet (Path::avx2);
                run (avx);
                ASSERT_EQ (std::memcmp (base, avx, (size_t) n * sizeof (float)), 0) << (f == 0 ? "log10" : "pow10") << ", n " << n << ", from " << start;
            }
        }
}

TEST (EnginePaths, PitchAnalysesAgreeExactly)
{
    // The pitch finder's correlation (one lag at a time in the plain form, eight at a time in the
    // baseline build, sixteen in the AVX2 build) in every voicing, whose search ranges give lag
    // counts with and without a remainder, at several rates: the same estimates, bit for bit,
    // after every analysis.
    auto estimates = [] (thrack::PitchFinder::Correlation correlation, int mode, double rate) {
        thrack::PitchFinder p;
        p.setMode (thrack::spec (mode));
        p.prepare (rate);
        p.correlateLags = correlation;
        std::vector<float> found;
        for (int channel = 0; channel < 2; ++channel)
            for (float x : drums ((int) (rate * 1.5), channel))
            {
                const int before = p.estimateCount;
                p.step (x);
                if (p.estimateCount != before)
                    found.push_back (p.pitchHz);
            }
        return found;
    };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int mode = 0; mode < 5; ++mode)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, mode " << mode);
            const auto plain = estimates (thrack::PitchFinder::correlate, mode, rate);
            ASSERT_GE (plain.size(), 2u);
            for (Path path : { Path::baseline, Path::avx2 })
            {
                if (! family::processorRuns (path))
                    continue;
                const auto built = estimates (thrack::entriesOf (path).correlate, mode, rate);
                ASSERT_EQ (plain.size(), built.size());
                EXPECT_EQ (std::memcmp (plain.data(), built.data(), plain.size() * sizeof (float)), 0)
                    << (path == Path::avx2 ? "AVX2" : "baseline") << " build";
            }
        }
}

TEST (EnginePaths, UsePathFallsBackToTheBaselineWithoutAvx2)
{
    PathGuard guard;
    EXPECT_TRUE (family::processorRuns (Path::baseline));
    family::preferInstructionSet (Path::avx2); // must be safe whatever the processor
    const auto out = render (Path::avx2, 48000.0, true, { 0, 100, -100, 1 }, { 0, 100, -100, 1 });
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
}

// An engine takes its build when it is prepared and keeps it until it is prepared again, whatever
// is asked for in between; the pitch finder's analysis goes with it.
TEST (EnginePaths, AnEngineKeepsTheBuildItWasPreparedWith)
{
    PathGuard guard;
    const Path best = family::processorRuns (Path::avx2) ? Path::avx2 : Path::baseline;
    family::preferInstructionSet (Path::baseline);
    thrack::Engine e;
    e.prepare (48000.0);
    family::preferBestInstructionSet();
    EXPECT_EQ (e.build, Path::baseline);
    EXPECT_EQ (e.pitch.correlateLags, thrack::entriesOf (Path::baseline).correlate);
    std::vector<float> x (512, 0.25f);
    e.process (x.data(), nullptr, 512);
    EXPECT_EQ (e.build, Path::baseline);
    e.prepare (44100.0);
    EXPECT_EQ (e.build, best);
    EXPECT_EQ (e.pitch.correlateLags, thrack::entriesOf (best).correlate);
}
