// The gain computer in the baseline and the AVX2 builds against its general forms, bit for bit. The
// targets (four lanes in the baseline build, eight in the AVX2 build, one pass per vector) over
// runs of stretches that carry the hit tracking from one to the next, with the values the vector
// form leaves to the general one (logarithms of zero, denormals, infinities and NaN, a rise on the
// hit threshold, powers beyond +-30) in every lane position. The gain smoothing with moving
// targets, hits, targets the gains sit on exactly, the way back to rest and rest throughout.

#include "engine/fast/Builds.h"
#include "engine/fast/GainStretch.h"
#include "engine/ShapingGains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using Path = family::InstructionSet;
using thrack::StretchValues;

struct PathGuard
{
    ~PathGuard() { family::preferInstructionSet (family::processorRuns (Path::avx2) ? Path::avx2 : Path::baseline); }
};

// Envelope-like detector values: a decaying level with a burst every so often, so that stretches
// start and end inside hits and between them.
struct Detectors
{
    std::uint32_t seed = 12345u;
    float level = 0.1f;
    int at = 0;

    float noise() noexcept
    {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 16777216.0);
    }

    void fill (StretchValues& st) noexcept
    {
        for (int j = 0; j < thrack::stretchCapacity; ++j, ++at)
        {
            level = at % 37 == 0 ? 0.2f + noise() : level * (0.97f + 0.02f * noise());
            st.fast[j] = level * (0.8f + 0.4f * noise());
            st.slow[j] = level * (0.5f + 0.6f * noise());
            st.peak[j] = st.fast[j] * (1.0f + noise());
            st.held[j] = level * (0.3f + 1.5f * noise());
        }
    }
};

// A value the vector form leaves to the general one, put into one lane.
enum class Odd { none, fastZero, slowDenormal, fastNan, peakInfinite, heldZero, onThreshold, slowOff, hugeLevel, hugeHit };

void spoil (StretchValues& st, Odd odd, int lane, int n, int salt) noexcept
{
    const float inf = std::numeric_limits<float>::infinity();
    switch (odd)
    {
        case Odd::none: break;
        case Odd::fastZero: st.fast[lane] = 0.0f; break;
        case Odd::slowDenormal: st.slow[lane] = 1e-39f, st.fast[lane] = 1e-40f; break;
        case Odd::fastNan: st.fast[lane] = std::numeric_limits<float>::quiet_NaN(); break;
        case Odd::peakInfinite: st.peak[lane] = inf; break;
        case Odd::heldZero: st.held[lane] = 0.0f, st.peak[lane] = 0.0f; break;
        // Rises within a thousandth of a dB of 4 dB (where the library's logarithm decides), from
        // this lane on, a different few in each stretch.
        case Odd::onThreshold:
            for (int j = lane; j < n; ++j)
            {
                float q = (float) std::pow (10.0, 0.2);
                for (int step = (j * 97 + salt * 31) % 2000 - 1000; step != 0; step += step < 0 ? 1 : -1)
                    q = std::nextafter (q, step < 0 ? 0.0f : 2.0f);
                st.slow[j] = 1.0f;
                st.fast[j] = q;
            }
            break;
        case Odd::slowOff: st.slow[lane] = 0.0005f; break;
        // A level far over the held peak: a power of ten beyond -30 (for a "thrack" beyond its range).
        case Odd::hugeLevel: st.peak[lane] = 1e28f, st.held[lane] = 0.01f; break;
        // A hit so high that silence after it is a denormal fraction of its peak (where the tail
        // curve is flat: the library's logarithm and the polynomial give the same target there).
        case Odd::hugeHit:
            st.fast[lane] = 1e30f, st.slow[lane] = 1.0f;
            for (int j = lane + 1; j < n; ++j)
                st.fast[j] = 0.0f;
            break;
    }
}

struct Result
{
    std::vector<float> targets;
    std::vector<bool> hits;
    std::vector<float> hitPeaks;
};

// The targets of a run of stretches of length n from the general form or from computeTargets under
// the given build.
Result run (bool general, Path path, float thrackValue, int n, Odd odd)
{
    family::preferInstructionSet (path);
    const thrack::ThrackShape shape (thrackValue, 0.9f, 0.99f);
    thrack::Detector::Running d { 0.0f, 0.0f, 0.0f, 0.0f, false };
    StretchValues st;
    Detectors det;
    Result out;
    for (int s = 0; s < 40; ++s)
    {
        det.fill (st);
        if (s % 3 == 1)
            spoil (st, odd, (s * 5) % n, n, s);
        if (general)
            thrack::gain_loops::stretchTargets (st, n, shape, d);
        else
            thrack::entriesOf (path).computeTargets (st, n, shape, d);
        for (int j = 0; j < n; ++j)
        {
            out.targets.push_back (st.levelTarget[j]);
            out.targets.push_back (st.shapeTarget[j]);
            out.hits.push_back (st.hit[j]);
        }
        out.hitPeaks.push_back (d.hitPeak);
        out.hits.push_back (d.inHit);
    }
    return out;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST (GainComputer, TargetsAgreeWithTheGeneralFormExactly)
{
    PathGuard guard;
    std::vector<Path> paths { Path::baseline };
    if (family::processorRuns (Path::avx2))
        paths.push_back (Path::avx2);

    const Odd odds[] = { Odd::none,     Odd::fastZero,    Odd::slowDenormal, Odd::fastNan,  Odd::peakInfinite,
                         Odd::heldZero, Odd::onThreshold, Odd::slowOff,      Odd::hugeLevel, Odd::hugeHit };
    // "thrack" from -1 to 1, and beyond, where the powers of ten leave the polynomial's range.
    for (float thrackValue : { -3.0f, -1.0f, -0.37f, 0.25f, 1.0f, 80.0f })
        for (int n : { 1, 3, 8, 11, 16 })
            for (Odd odd : odds)
            {
                const Result general = run (true, Path::baseline, thrackValue, n, odd);
                for (Path path : paths)
                {
                    SCOPED_TRACE (testing::Message() << "thrack " << thrackValue << ", n " << n << ", odd value " << (int) odd
                                                     << (path == Path::avx2 ? ", AVX2" : ", baseline"));
                    const Result vector = run (false, path, thrackValue, n, odd);
                    EXPECT_TRUE (sameBits (general.targets, vector.targets));
                    EXPECT_TRUE (sameBits (general.hitPeaks, vector.hitPeaks));
                    EXPECT_EQ (general.hits, vector.hits);
                }
            }
}

TEST (GainComputer, RunsOfStretchesHoldHits)
{
    // The signal above has to exercise the hit tracking for the comparison to mean anything: hits
    // that start, hold over stretch ends and stop.
    PathGuard guard;
    const Result r = run (true, Path::baseline, -1.0f, 16, Odd::none);
    int hits = 0, starts = 0;
    for (size_t i = 1; i < r.hits.size(); ++i)
    {
        hits += r.hits[i] ? 1 : 0;
        starts += r.hits[i] && ! r.hits[i - 1] ? 1 : 0;
    }
    EXPECT_GT (hits, 20);
    EXPECT_GT (starts, 5);
}

namespace
{
enum class Targets { moving, steady, rest, idle }; // idle: at rest from the start

struct Smoothed
{
    std::vector<float> gains;
    std::vector<bool> flags;
};

// The band gains of a run of stretches alternately n and 16 long, smoothed the general way or by
// ShapingGains::smooth under the given build. Steady targets are where the gains start, for the
// first half of the run.
Smoothed smoothRun (bool general, Path path, Targets kind, float thrackValue, int n)
{
    family::preferInstructionSet (path);
    thrack::ShapingGains gains;
    gains.prepare (48000.0);
    const bool shaping = kind == Targets::moving || kind == Targets::steady;
    const thrack::ThrackShape shape (shaping ? thrackValue : 0.0f, gains.levelFallSustain, gains.levelFall);
    thrack::ShapingGains::Running g { 1.6f, 0.5f, 0.8f, 1.2f };
    if (kind == Targets::steady)
        g = { 1.3f, 1.3f, 0.7f, 0.7f };
    if (kind == Targets::idle)
        g = { 1.0f, 1.0f, 1.0f, 1.0f };
    thrack::Detector::Running d { 0.0f, 0.0f, 0.0f, 0.0f, false };
    StretchValues st;
    Detectors det;
    Smoothed out;
    // Every other stretch is a whole one.
    const int stretches = 12000 / (n + 16);
    for (int s = 0; s < stretches; ++s)
    {
        const int length = s % 2 == 0 ? n : thrack::stretchCapacity;
        if (kind == Targets::moving)
        {
            det.fill (st);
            thrack::gain_loops::stretchTargets (st, length, shape, d);
        }
        else
            for (int j = 0; j < thrack::stretchCapacity; ++j)
            {
                const bool second = s >= stretches / 2;
                st.levelTarget[j] = second ? 1.0f : 0.7f;
                st.shapeTarget[j] = second ? 0.9f : 1.3f;
                st.hit[j] = (s * 7 + j) % 23 == 0;
            }
        // Flags left set past the end of the stretch must not count.
        std::fill (std::begin (st.active), std::end (st.active), true);
        if (general)
            thrack::gain_loops::smoothStretch (gains, g, st, length, shape);
        else
            thrack::entriesOf (path).smoothGains (gains, g, st, length, shape);
        for (int j = 0; j < length; ++j)
        {
            out.gains.push_back (st.highGain[j]);
            out.gains.push_back (st.lowGain[j]);
            out.flags.push_back (st.active[j]);
        }
        out.gains.insert (out.gains.end(), { g.shapeHigh, g.shapeLow, g.levelHigh, g.levelLow });
        out.flags.push_back (st.anyActive);
    }
    return out;
}
} // namespace

TEST (GainComputer, SmoothingAgreesWithTheGeneralFormExactly)
{
    PathGuard guard;
    std::vector<Path> paths { Path::baseline };
    if (family::processorRuns (Path::avx2))
        paths.push_back (Path::avx2);

    for (Targets kind : { Targets::moving, Targets::steady, Targets::rest, Targets::idle })
        for (float thrackValue : { -1.0f, 0.6f })
            for (int n : { 1, 2, 7, 8, 9, 16 })
            {
                const Smoothed general = smoothRun (true, Path::baseline, kind, thrackValue, n);
                for (Path path : paths)
                {
                    SCOPED_TRACE (testing::Message() << "targets " << (int) kind << ", thrack " << thrackValue << ", n " << n
                                                     << (path == Path::avx2 ? ", AVX2" : ", baseline"));
                    const Smoothed vector = smoothRun (false, path, kind, thrackValue, n);
                    EXPECT_TRUE (sameBits (general.gains, vector.gains));
                    EXPECT_EQ (general.flags, vector.flags);
                }
            }
}

TEST (GainComputer, SmoothingRunsCoverGainsOnTheirTargets)
{
    // The comparison above covers gains that sit exactly on their targets (where the choice of
    // rise or fall makes no difference) only if they stay there: for the first half of the steady
    // run, all four.
    PathGuard guard;
    const Smoothed r = smoothRun (true, Path::baseline, Targets::steady, -1.0f, 16);
    const std::vector<float> held = { 1.3f, 1.3f, 0.7f, 0.7f };
    const size_t afterFirst = 2 * 16;
    EXPECT_TRUE (sameBits (std::vector<float> (r.gains.begin() + (long) afterFirst, r.gains.begin() + (long) afterFirst + 4), held));
    for (size_t j = 0; j < 16; ++j)
    {
        EXPECT_EQ (r.gains[2 * j], 1.3f * 0.7f);
        EXPECT_EQ (r.gains[2 * j + 1], 1.3f * 0.7f);
    }

    // And stretches with no sample active.
    EXPECT_FALSE (smoothRun (true, Path::baseline, Targets::idle, 0.0f, 7).flags.back());
}
