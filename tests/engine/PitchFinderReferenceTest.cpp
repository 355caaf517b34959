// The pitch analysis against its straightforward form, kept here as the reference: one lag at a
// time straight from the float capture, the Hann window worked out inside every transform term,
// and the estimate history as a plain ring with a count that only grows. The finder's own
// analysis (eight lags side by side on a double copy, the window applied once) must take the same
// decisions and land on the same pitch for drum-like tones, octave-ambiguous tones, noise,
// near-silence and captures without a usable correlation peak, at every rate and voicing.

#include "engine/ModeTable.h"
#include "engine/PitchFinder.h"
#include "tests/common/DrumSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
using namespace thrack;

constexpr double pi = 3.14159265358979323846;

// Why the plain analysis stopped, or what it recorded.
enum class Outcome { noLagRange, silent, noPeak, weakPeak, found, foundAtHalf };

struct PlainFinder
{
    std::vector<float> x; // the capture, N values
    double rate = 0.0;    // decimated rate R
    float minHz = 0.0f, maxHz = 0.0f;
    float estimates[3] {};
    long long estimateCount = 0;
    float pitchHz = 0.0f;

    static PlainFinder copyOf (const PitchFinder& p)
    {
        PlainFinder q;
        q.x.assign (p.capture.begin(), p.capture.begin() + p.windowSize);
        q.rate = p.decimatedRate;
        q.minHz = p.minHz;
        q.maxHz = p.maxHz;
        std::copy (p.estimates, p.estimates + 3, q.estimates);
        q.estimateCount = p.estimateCount;
        q.pitchHz = p.pitchHz;
        return q;
    }

    // Largest Hann-windowed transform magnitude at 0.92 g, 0.96 g, g, 1.04 g and 1.08 g.
    double strength (float g) const
    {
        const int n = (int) x.size();
        if (n == 0)
            return 0.0;
        double best = 0.0;
        for (float s : { 0.92f, 0.96f, 1.0f, 1.04f, 1.08f })
        {
            const float frequency = s * g;
            const double omega = 2.0 * pi * frequency / rate;
            double re = 0.0, im = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double window = 0.5 - 0.5 * std::cos (2.0 * pi * i / n);
                re += window * x[(size_t) i] * std::cos (omega * i);
                im += window * x[(size_t) i] * -std::sin (omega * i);
            }
            best = std::max (best, std::sqrt (re * re + im * im));
        }
        return best;
    }

    Outcome analyse()
    {
        const int n = (int) x.size();
        int lagMin = (int) std::floor (rate / maxHz);
        if (lagMin < 3)
            lagMin = 2;
        const int lagMax = (int) std::min ((double) (n / 2), std::ceil (rate / minHz));
        if (lagMax <= lagMin + 2)
            return Outcome::noLagRange;

        const int m = n - lagMax;
        if (m <= 0)
            return Outcome::noLagRange;
        double e0 = 0.0;
        for (int i = 0; i < m; ++i)
            e0 += (double) x[(size_t) i] * x[(size_t) i];
        if (e0 < 1e-10)
            return Outcome::silent;

        std::vector<double> r ((size_t) lagMax + 2, 0.0);
        for (int k = lagMin; k <= lagMax; ++k)
        {
            double cross = 0.0, ek = 0.0;
            for (int i = 0; i < m; ++i)
            {
                cross += (double) x[(size_t) i] * x[(size_t) (i + k)];
                ek += (double) x[(size_t) (i + k)] * x[(size_t) (i + k)];
            }
            r[(size_t) k] = cross / std::sqrt (std::max (e0 * ek, 1e-20));
        }

        int peak = -1;
        double best = 0.0;
        for (int k = lagMin + 1; k <= lagMax - 1; ++k)
        {
            const bool candidate = r[(size_t) k] >= r[(size_t) k - 1] && r[(size_t) k] > r[(size_t) k + 1];
            if (candidate && r[(size_t) k] > best)
            {
                best = r[(size_t) k];
                peak = k;
            }
        }
        if (peak < 0)
            return Outcome::noPeak;
        if (best < 0.45)
            return Outcome::weakPeak;

        const double a = r[(size_t) peak - 1], b = r[(size_t) peak], c = r[(size_t) peak + 1];
        const double denominator = std::min (2.0 * (a - 2.0 * b + c), -1e-9);
        const double delta = std::clamp ((a - c) / denominator, -0.5, 0.5);
        float f = (float) (rate / (peak + delta));

        bool halved = false;
        if (f * 0.5 >= 0.9 * minHz && strength (f * 0.5f) > 0.12 * strength (f))
        {
            f = f * 0.5f;
            halved = true;
        }

        estimates[estimateCount % 3] = f;
        ++estimateCount;
        const int count = (int) std::min (estimateCount, 3LL);
        std::vector<float> sorted (estimates, estimates + count);
        std::sort (sorted.begin(), sorted.end());
        pitchHz = sorted[(size_t) count / 2];
        return halved ? Outcome::foundAtHalf : Outcome::found;
    }
};

// Runs both analyses on the finder's current capture and history and compares everything the
// analysis can change. They turn out bit-identical: the fast form keeps every sum in its order
// and every product as written, so the pitch and history are compared exactly. The finder's count
// steps back from 6 to 3 instead of growing without end; its ring position (count mod 3) and how
// many entries count (at most 3) are what the analysis depends on, so those are compared.
Outcome expectSameAnalysis (PitchFinder& fast, PlainFinder& plain)
{
    plain.x.assign (fast.capture.begin(), fast.capture.begin() + fast.windowSize);
    const int countBefore = fast.estimateCount;
    const Outcome outcome = plain.analyse();
    fast.analyse();

    const bool plainFound = outcome == Outcome::found || outcome == Outcome::foundAtHalf;
    EXPECT_EQ (fast.estimateCount != countBefore, plainFound) << "outcome " << (int) outcome;
    EXPECT_EQ (fast.estimateCount % 3, (int) (plain.estimateCount % 3));
    EXPECT_EQ (std::min (fast.estimateCount, 3), (int) std::min (plain.estimateCount, 3LL));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (fast.estimates[i], plain.estimates[i]) << "estimate " << i;
    EXPECT_EQ (fast.pitchHz, plain.pitchHz);
    return outcome;
}

using Shape = std::function<double (int n, double t, testsignals::Noise& noise)>;

struct Capture
{
    const char* name;
    double hz;   // 0 where the capture has no pitch
    Shape shape; // value at decimated sample n, time t = n / R
};

// Drum-like material around a search range, pitches below, across and above it.
std::vector<Capture> capturesAround (float minHz, float maxHz)
{
    std::vector<double> pitches { 0.5 * minHz, 0.9 * minHz, minHz, 0.5 * maxHz, 1.9 * maxHz };
    for (int i = 0; i <= 4; ++i)
        pitches.push_back (minHz * std::pow ((double) maxHz / minHz, i / 4.0) * (1.0 + 0.003 * i));
    pitches.push_back (1.1 * maxHz);

    std::vector<Capture> captures;
    for (double hz : pitches)
    {
        captures.push_back ({ "decaying tone", hz, [hz] (int, double t, testsignals::Noise&) {
                                 return 0.8 * std::exp (-t / 0.09) * (std::sin (2.0 * pi * hz * t + 0.3) + 0.3 * std::sin (4.0 * pi * hz * t));
                             } });
        captures.push_back ({ "tone with noise", hz, [hz] (int, double t, testsignals::Noise& noise) {
                                 return std::exp (-t / 0.05) * (0.5 * std::sin (2.0 * pi * hz * t) + 0.35 * noise.next());
                             } });
        // A partial at half the frequency, from barely there to dominant: the octave check.
        for (double half : { 0.03, 0.08, 0.15, 0.4 })
            captures.push_back ({ "tone over its lower octave", hz, [hz, half] (int, double t, testsignals::Noise&) {
                                     return std::exp (-t / 0.12) * (0.6 * std::sin (2.0 * pi * hz * t) + half * std::sin (pi * hz * t + 1.0));
                                 } });
    }

    captures.push_back ({ "white noise", 0.0, [] (int, double, testsignals::Noise& noise) { return 0.5 * noise.next(); } });
    captures.push_back ({ "noise burst", 0.0, [] (int, double t, testsignals::Noise& noise) { return std::exp (-t / 0.01) * noise.next(); } });
    captures.push_back ({ "silence", 0.0, [] (int, double, testsignals::Noise&) { return 0.0; } });
    // About 1e-6 in amplitude: the energy sits around the silence threshold.
    for (double level : { 2e-7, 5e-7, 1e-6, 4e-6 })
        captures.push_back ({ "near silence", 0.5 * (minHz + maxHz), [level, minHz, maxHz] (int, double t, testsignals::Noise&) {
                                 return level * std::sin (pi * (minHz + maxHz) * t);
                             } });
    // A faint tone over a slow fall: the correlation is close to 1 at every lag, with a peak
    // curved by only about 1e-7 (1e-9 and below is left to its own test below).
    for (double level : { 1e-3, 4e-3 })
        captures.push_back ({ "faint tone over a slow fall", 0.5 * (minHz + maxHz), [level, minHz, maxHz] (int, double t, testsignals::Noise&) {
                                 return 0.5 * std::exp (-t / 0.05) + level * std::sin (pi * (minHz + maxHz) * t);
                             } });
    // Correlations that only fall (or stay flat) across the lags: no peak to pick.
    captures.push_back ({ "constant", 0.0, [] (int, double, testsignals::Noise&) { return 0.25; } });
    captures.push_back ({ "ramp", 0.0, [] (int n, double, testsignals::Noise&) { return 1e-3 * n; } });
    captures.push_back ({ "tone far below", 0.25 * minHz, [minHz] (int, double t, testsignals::Noise&) {
                             return std::sin (0.5 * pi * minHz * t);
                         } });
    return captures;
}

struct Range
{
    const char* name;
    float minHz, maxHz;
};
} // namespace

TEST (PitchFinderReference, AnalysisMatchesThePlainFormForEveryRateRangeAndCapture)
{
    std::vector<Range> ranges;
    const char* const modeNames[5] = { "Kick", "Snare", "Toms", "Vox", "Vox 2" };
    for (int mode = 0; mode < 5; ++mode)
        ranges.push_back ({ modeNames[mode], spec (mode).minHz, spec (mode).maxHz });
    // Ranges no voicing has, for the edges of the lag range: none at all, the longest lag held at
    // half the capture, and the shortest raised to 2.
    ranges.push_back ({ "one frequency", 100.0f, 100.0f });
    ranges.push_back ({ "very low", 10.0f, 110.0f });
    ranges.push_back ({ "very high", 400.0f, 4000.0f });

    std::vector<bool> seen (6, false);
    for (double fs : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
        for (const Range& range : ranges)
        {
            PitchFinder fast;
            fast.setMode (spec (0));
            fast.prepare (fs);
            fast.minHz = range.minHz;
            fast.maxHz = range.maxHz;
            PlainFinder plain = PlainFinder::copyOf (fast);
            testsignals::Noise noise (1234567u);

            const std::vector<Capture> captures = capturesAround (range.minHz, range.maxHz);
            for (size_t c = 0; c < captures.size(); ++c)
            {
                SCOPED_TRACE (testing::Message() << fs << " Hz, " << range.name << ", " << captures[c].name << " at "
                                                 << captures[c].hz << " Hz");
                // Now and then the history is cleared as by a mode change, so that every
                // length of it is met, not only the full ring.
                if (c % 9 == 8)
                {
                    fast.setMode (spec (0));
                    fast.minHz = range.minHz;
                    fast.maxHz = range.maxHz;
                    plain = PlainFinder::copyOf (fast);
                }
                for (int i = 0; i < fast.windowSize; ++i)
                    fast.capture[(size_t) i] = (float) captures[c].shape (i, i / fast.decimatedRate, noise);

                seen[(size_t) expectSameAnalysis (fast, plain)] = true;
                if (testing::Test::HasFailure())
                    return; // the first difference is the one to look at
            }
        }

    // The material reaches every branch of the analysis.
    for (Outcome o : { Outcome::noLagRange, Outcome::silent, Outcome::noPeak, Outcome::weakPeak, Outcome::found, Outcome::foundAtHalf })
        EXPECT_TRUE (seen[(size_t) o]) << "no capture ended as outcome " << (int) o;
}

TEST (PitchFinderReference, ExactTiesAndTheOctaveGateEdgeMatch)
{
    // Captures of a few whole-number pulses, so that every correlation sum is exact and values
    // tie exactly: a plateau (the later lag of two equal values is the candidate), two equal
    // separate peaks (the first wins) and an estimate whose half lies exactly on 0.9 minHz.
    struct Pulse { int at; float value; };
    struct Case
    {
        const char* name;
        double fs;
        float minHz, maxHz;
        std::vector<Pulse> pulses;
        float expectedHz;
    };
    auto train = [] (int first, int spacing, int n) {
        std::vector<Pulse> pulses;
        for (int i = 0; first + i * spacing < n; ++i)
            pulses.push_back ({ first + i * spacing, i % 2 == 0 ? 2.0f : 1.0f });
        return pulses;
    };
    // At 48 kHz R = 6000 and N = 780. With the longest lag 261 there are 519 products per lag;
    // pulses at 0, 259, 519 and 778 correlate 0.5 at lags 259 and 260 and 0 around, so lag 260
    // with the offset held at -0.5 is taken. With the longest lag 300, pulses 200 and 280 apart give
    // two peaks of 0.5. At 44.1 kHz (R = 6300, lags 57 ... 180 in "Kick") pulses every 100
    // samples, alternately 2 and 1, give 63 Hz, whose half 31.5 Hz is exactly 0.9 * 35 Hz and
    // strong enough to be taken.
    const Case cases[] = {
        { "plateau", 48000.0, 23.0f, 110.0f, { { 0, 1.0f }, { 259, 1.0f }, { 519, 1.0f }, { 778, 1.0f } }, (float) (6000.0 / 259.5) },
        { "two equal peaks", 48000.0, 20.0f, 110.0f, { { 0, 1.0f }, { 200, 1.0f }, { 480, 1.0f }, { 680, 1.0f } }, 30.0f },
        { "half on the gate", 44100.0, spec (0).minHz, spec (0).maxHz, train (50, 100, 819), 31.5f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchFinder fast;
        fast.setMode (spec (0));
        fast.prepare (c.fs);
        fast.minHz = c.minHz;
        fast.maxHz = c.maxHz;
        for (const Pulse& pulse : c.pulses)
            fast.capture[(size_t) pulse.at] = pulse.value;
        PlainFinder plain = PlainFinder::copyOf (fast);
        expectSameAnalysis (fast, plain);
        EXPECT_EQ (plain.pitchHz, c.expectedHz);
    }
}

TEST (PitchFinderReference, FlatCorrelationPeakIsRefinedAsWrittenOut)
{
    // A capture that is mostly a smooth exponential fall correlates at almost exactly 1 with
    // itself at every lag; a faint 55 Hz tone on top leaves a peak whose curvature
    // a - 2b + c is only about -4e-10. The whole denominator 2 (a - 2b + c) is held at -1e-9 or
    // below: 55.195 Hz (offset -0.294 of a lag at lag 109). Holding a - 2b + c there and doubling
    // it afterwards would give 55.120 Hz.
    PitchFinder fast;
    fast.setMode (spec (0));
    fast.prepare (48000.0);
    for (int i = 0; i < fast.windowSize; ++i)
    {
        const double t = i / fast.decimatedRate;
        fast.capture[(size_t) i] = (float) (0.5 * std::exp (-t / 0.05) + 1e-4 * std::sin (2.0 * pi * 55.0 * t));
    }
    PlainFinder plain = PlainFinder::copyOf (fast);
    EXPECT_EQ (expectSameAnalysis (fast, plain), Outcome::found);
    EXPECT_NEAR (plain.pitchHz, 55.195f, 0.001f);
}
