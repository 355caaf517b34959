// The whole block frame at every sample rate a host may run, with blocks of every size a host may
// send, every stage switched on and bypass and delta listening going on and off. Lives in the
// allocation test binary because it also proves that nothing allocates after preparation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugin/PluginProcessor.h"
#include "tests/plugin/AllocationCount.h"

namespace
{
const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };

struct Setting
{
    const char* id;
    float value;
};

void apply (ThrackAudioProcessor& p, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        auto* param = p.parameters.getParameter (s.id);
        param->setValueNotifyingHost (param->convertTo0to1 (s.value));
    }
}

// Kicks and snares every 125 ms, a full-scale square burst now and then, over a quiet bed;
// different on each channel, the same at every rate in seconds.
float drums (int c, long long i, double fs)
{
    const double t = (double) i / fs;
    const double beat = std::fmod (t, 0.125);
    const int hit = (int) (t / 0.125) % 8;
    double v = 0.001 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t);
    if (hit == 7 && beat < 0.004)
        v = std::sin (2.0 * juce::MathConstants<double>::pi * 250.0 * t) >= 0.0 ? 1.0 : -1.0;
    else if (hit % 2 == 0)
        v += 0.9 * std::exp (-beat * 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * beat);
    else
    {
        const auto noise = (double) ((std::uint32_t) (i * 2654435761u + (unsigned) c * 97u) >> 8) / 8388608.0 - 1.0;
        v += 0.6 * std::exp (-beat * 40.0) * noise;
    }
    return (float) (c == 0 ? v : -0.8 * v);
}

// Block lengths, cycled. The random sequence covers 0 to 8192.
std::vector<int> randomLengths()
{
    juce::Random rng (11);
    std::vector<int> lengths;
    for (int i = 0; i < 64; ++i)
        lengths.push_back (rng.nextInt (8193));
    return lengths;
}

std::unique_ptr<ThrackAudioProcessor> stereoProcessor()
{
    auto p = std::make_unique<ThrackAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->setBusesLayout (layout));
    return p;
}

// Feeds the drums through p in blocks of the given lengths from sample `clock` on; returns the
// largest output magnitude and counts non-finite samples. The allocation count runs throughout.
struct Feed
{
    Feed (ThrackAudioProcessor& processor, double rate) : p (processor), fs (rate) {}

    ThrackAudioProcessor& p;
    double fs;
    juce::AudioBuffer<float> buffer { 2, 8192 };
    juce::MidiBuffer midi;
    long long clock = 0;
    size_t next = 0;
    float loudest = 0.0f;
    long nonFinite = 0;

    // One block; returns its length.
    int block (const std::vector<int>& lengths)
    {
        const int n = lengths[next++ % lengths.size()];
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                view.setSample (c, i, drums (c, clock + i, fs));
        p.processBlock (view, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = view.getSample (c, i);
                if (! std::isfinite (y))
                    ++nonFinite;
                else
                    loudest = std::max (loudest, std::abs (y));
            }
        clock += n;
        return n;
    }

    // Blocks until at least `samples` samples and `blocks` blocks have passed.
    void run (const std::vector<int>& lengths, long long samples, int blocks)
    {
        long long done = 0;
        for (int b = 0; done < samples || b < blocks; ++b)
            done += block (lengths);
    }
};
} // namespace

TEST (EveryRateAndBlockSize, FiniteBoundedAlignedAndAllocationFree)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // The block length the host announces is 8192, except where it then sends longer blocks than
    // it said (which are played in pieces).
    struct Pattern
    {
        const char* name;
        std::vector<int> lengths;
        int prepared = 8192;
    };
    const Pattern patterns[] = { { "1", { 1 } }, { "7", { 7 } }, { "64", { 64 } }, { "4096", { 4096 } },
                                 { "8192", { 8192 } }, { "random", randomLengths() },
                                 { "8192 prepared for 512", { 8192 }, 512 }, { "random prepared for 64", randomLengths(), 64 } };

    // Every stage on, then delta listening, bypass and both going on and off; the voicing moves
    // along so its crossfades overlap the bypass fades.
    struct Phase
    {
        const char* name;
        std::vector<Setting> settings;
    };
    const Phase phases[] = {
        { "all on", { { "mode", 0 }, { "thrack", 100 }, { "amount", 100 }, { "air", 1 }, { "inGain", 6 }, { "outGain", -3 }, { "gainMatch", 1 } } },
        { "delta", { { "delta", 1 }, { "mode", 1 } } },
        { "bypass", { { "delta", 0 }, { "bypass", 1 }, { "mode", 2 }, { "thrack", -100 } } },
        { "bypass and delta", { { "delta", 1 }, { "mode", 3 } } },
        { "back", { { "bypass", 0 }, { "mode", 4 }, { "inGain", -12 } } },
        { "delta off", { { "delta", 0 }, { "thrack", 60 }, { "air", 0 }, { "amount", 40 } } },
    };

    for (double fs : rates)
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, blocks of " << pattern.name);
            auto p = stereoProcessor();
            apply (*p, phases[0].settings);
            p->prepareToPlay (fs, pattern.prepared);
            ASSERT_EQ (p->getLatencySamples(), (int) std::lround (fs * 0.0025));

            Feed feed { *p, fs };
            const long long phaseLength = (long long) std::ceil (fs * 0.03); // longer than every fade
            long allocations = 0;
            for (const auto& phase : phases)
            {
                SCOPED_TRACE (phase.name);
                if (&phase != &phases[0])
                    apply (*p, phase.settings); // the host's automation, outside the counted span
                alloccount::start();
                feed.run (pattern.lengths, phaseLength, 2);
                allocations += alloccount::stop();

                // Once fully bypassed, whatever else is on: the input delayed by the latency.
                if (family::IoStage::isOn (p->io.bypass))
                {
                    ASSERT_EQ (p->bypassPath.mix, 1.0f);
                    const int latency = p->getLatencySamples();
                    for (int k = 0; k < 3; ++k)
                    {
                        const long long start = feed.clock;
                        const int n = feed.block (pattern.lengths);
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < n; ++i)
                                ASSERT_EQ (feed.buffer.getSample (c, i), drums (c, start + i - latency, fs)) << c << " " << i;
                    }
                }
            }
            EXPECT_EQ (feed.nonFinite, 0);
            // The input peaks at full scale; the settings lift it by some 9 dB, up to 17 dB when
            // long blocks at a low rate move the gain match in big steps. +24 dB is a blow-up.
            EXPECT_LT (feed.loudest, 16.0f);
            EXPECT_GT (feed.loudest, 0.1f);
            EXPECT_EQ (allocations, 0);
        }
}

TEST (EveryRateAndBlockSize, PreparingAtANewRateStartsClean)
{
    // Whatever the bypass fade or voicing crossfade was doing when the host stopped, a prepare at
    // a new rate plays exactly what an instance with the same settings that never played does.
    juce::ScopedJuceInitialiser_GUI juce;
    struct Before
    {
        const char* name;
        std::vector<Setting> then;
        int blocksAfter;
    };
    const Before befores[] = {
        { "fully bypassed", { { "bypass", 1 } }, 100 },
        { "fading into bypass", { { "bypass", 1 } }, 1 },
        { "fading out of bypass", { { "bypass", 0 } }, 1 },
        { "voicing crossfade", { { "mode", 3 } }, 1 },
        { "bypassed with delta", { { "bypass", 1 }, { "delta", 1 } }, 100 },
    };
    const std::vector<Setting> everything = { { "mode", 1 }, { "thrack", 80 }, { "amount", 70 }, { "air", 1 }, { "inGain", 3 }, { "gainMatch", 1 } };
    const std::vector<int> lengths = { 64, 1, 300, 0, 17, 1024 };

    for (size_t r = 0; r < std::size (rates); ++r)
        for (const auto& before : befores)
        {
            const double from = rates[r], to = rates[(r + 5) % std::size (rates)];
            SCOPED_TRACE (testing::Message() << from << " Hz to " << to << " Hz, " << before.name);

            auto played = stereoProcessor();
            apply (*played, everything);
            played->prepareToPlay (from, 1024);
            Feed first { *played, from };
            first.run ({ 64 }, 0, 100);
            if (before.name == std::string ("fading out of bypass"))
            {
                apply (*played, { { "bypass", 1 } });
                first.run ({ 64 }, 0, 100);
            }
            apply (*played, before.then);
            first.run ({ 64 }, 0, before.blocksAfter);

            // The same settings, prepared at the old rate and the new one without playing.
            auto fresh = stereoProcessor();
            apply (*fresh, everything);
            apply (*fresh, before.then);
            fresh->prepareToPlay (from, 1024);

            played->prepareToPlay (to, 1024);
            fresh->prepareToPlay (to, 1024);
            EXPECT_EQ (played->bypassPath.mix, fresh->bypassPath.mix);

            Feed a { *played, to }, b { *fresh, to };
            for (int k = 0; k < 60; ++k)
            {
                const int n = a.block (lengths);
                b.block (lengths);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (a.buffer.getSample (c, i), b.buffer.getSample (c, i)) << "block " << k << ", " << c << " " << i;
            }
        }
}
