// The factory presets: the table itself, and what each preset does to a fitting signal, measured
// the way a mixing engineer would judge it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "tests/common/DrumSignals.h"

namespace
{
struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

class FactoryPresetsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juce.reset (new Juce()); }
    static void TearDownTestSuite() { juce.reset(); }
    static std::unique_ptr<Juce> juce;
};
std::unique_ptr<Juce> FactoryPresetsTest::juce;

constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;

// ---- signals --------------------------------------------------------------------------------
// Mono material (both channels alike) with hits at known places, so that a measure can look at
// each hit and what follows it.
struct Material
{
    std::vector<float> samples;
    std::vector<int> onsets;
};

using Voice = std::function<double (double t, testsignals::Noise& noise)>; // one hit at t >= 0

Material hits (double spacing, int count, const Voice& voice, std::uint32_t seed)
{
    Material m;
    const int period = (int) std::lround (spacing * fs), lead = (int) (0.05 * fs);
    m.samples.assign ((size_t) (lead + period * count), 0.0f);
    testsignals::Noise noise (seed);
    for (int h = 0; h < count; ++h)
    {
        const int start = lead + h * period;
        m.onsets.push_back (start);
        for (int i = 0; i < period; ++i)
            m.samples[(size_t) (start + i)] = (float) voice (i / fs, noise);
    }
    return m;
}

Material kick()
{
    return hits (0.5, 4, [] (double t, testsignals::Noise& n) {
        const double phase = 2.0 * pi * (50.0 * t + 0.8 * (1.0 - std::exp (-t / 0.01)));
        return 0.8 * std::exp (-t / 0.15) * std::sin (phase) + 0.25 * std::exp (-t / 0.002) * n.next();
    }, 11);
}

Material snare()
{
    return hits (0.5, 4, [] (double t, testsignals::Noise& n) {
        return 0.6 * std::exp (-t / 0.08) * (0.6 * n.next() + 0.4 * std::sin (2.0 * pi * 190.0 * t));
    }, 12);
}

Material toms()
{
    return hits (0.6, 4, [] (double t, testsignals::Noise& n) {
        const double phase = 2.0 * pi * (95.0 * t + 0.5 * (1.0 - std::exp (-t / 0.02)));
        return 0.7 * std::exp (-t / 0.25) * std::sin (phase) + 0.2 * std::exp (-t / 0.003) * n.next();
    }, 13);
}

// A snare in a live room: the direct hit and a dense decay some 15 dB down that rings for seconds.
Material room()
{
    return hits (1.0, 3, [lp = 0.0] (double t, testsignals::Noise& n) mutable {
        const double direct = 0.6 * std::exp (-t / 0.05) * (0.6 * n.next() + 0.4 * std::sin (2.0 * pi * 190.0 * t));
        lp += 0.3 * (n.next() - lp);
        const double decay = 0.25 * (1.0 - std::exp (-t / 0.01)) * std::exp (-t / 0.45) * lp;
        return direct + decay;
    }, 14);
}

// Claps and shakers: a flurry of short noise bursts, then a short decay.
Material percussion()
{
    return hits (0.25, 8, [] (double t, testsignals::Noise& n) {
        double env = 0.0;
        for (double at : { 0.0, 0.011, 0.022 })
            if (t >= at)
                env += std::exp (-(t - at) / 0.004);
        env += 0.3 * std::exp (-t / 0.06);
        return 0.35 * env * n.next();
    }, 15);
}

// Speech-like syllables: a consonant burst (bright noise) into a voiced vowel at 120 Hz.
Material speech()
{
    return hits (0.32, 6, [hp = 0.0, last = 0.0] (double t, testsignals::Noise& n) mutable {
        const double r = n.next();
        hp = r - last;
        last = r;
        const double consonant = t < 0.04 ? 0.35 * std::exp (-t / 0.012) * hp : 0.0;
        double vowel = 0.0;
        if (t >= 0.02 && t < 0.27)
        {
            const double tv = t - 0.02;
            const double env = std::min (1.0, tv / 0.03) * std::min (1.0, (0.25 - tv) / 0.04);
            for (int k = 1; k <= 20; ++k)
            {
                const double f = 120.0 * k;
                const double formant = std::exp (-std::pow ((f - 700.0) / 300.0, 2.0)) + 0.5 * std::exp (-std::pow ((f - 1200.0) / 300.0, 2.0));
                vowel += (0.1 / k + 0.3 * formant) * std::sin (2.0 * pi * f * tv);
            }
            vowel *= 0.35 * std::max (0.0, env);
        }
        return consonant + vowel;
    }, 16);
}

// Sung notes: a held vowel at 220 Hz with vibrato and a little breath.
Material singing()
{
    return hits (1.0, 3, [phase = 0.0] (double t, testsignals::Noise& n) mutable {
        const double f0 = 220.0 * (1.0 + 0.01 * std::sin (2.0 * pi * 5.5 * t));
        phase += 2.0 * pi * f0 / fs;
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::exp (-0.35 * (k - 1)) * std::sin (k * phase);
        const double env = std::min (1.0, t / 0.08) * std::min (1.0, std::max (0.0, (0.9 - t) / 0.1));
        return 0.3 * env * (v + 0.02 * n.next());
    }, 17);
}

// The same notes over the rumble of a stand or a stage: 35 Hz, 26 dB under the voice's peaks.
Material singingOverRumble()
{
    auto m = singing();
    for (size_t i = 0; i < m.samples.size(); ++i)
        m.samples[i] += (float) (0.015 * std::sin (2.0 * pi * 35.0 * (double) i / fs));
    return m;
}

// Kick, snare and hats at 120 BPM (the loop the other tests use), as on a drum bus or overheads.
Material kit()
{
    const auto loop = testsignals::drumLoop (fs, 2.0);
    Material m { loop.left, {} };
    for (int i = 0; i < 8; ++i)
        m.onsets.push_back ((int) std::lround (i * fs * 0.25));
    return m;
}

// ---- the plug-in --------------------------------------------------------------------------------
// The material through a processor set to the preset, as a host plays it: stereo, blocks of 512,
// and the look-ahead compensated so the output lines up with the input.
std::vector<float> render (const thrack::FactoryPreset& preset, const std::vector<float>& input)
{
    ThrackAudioProcessor p;
    thrack::applyFactoryPreset (p, preset);
    p.setRateAndBufferSizeDetails (fs, 512);
    p.prepareToPlay (fs, 512);
    const int latency = p.getLatencySamples();
    const int total = (int) input.size() + latency;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += 512)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto at = (size_t) (pos + i);
            const float v = at < input.size() ? input[at] : 0.0f;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return { out.begin() + latency, out.begin() + latency + (long) input.size() };
}

// ---- measures (all in dB) -------------------------------------------------------------------
double db (double energyRatio)
{
    return 10.0 * std::log10 (std::max (energyRatio, 1.0e-30));
}

double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        e += (double) x[i] * x[i];
    return e;
}

// Peak over RMS of the whole signal.
double crestFactor (const Material&, const std::vector<float>& x)
{
    double peak = 0.0;
    for (auto v : x)
        peak = std::max (peak, (double) std::abs (v));
    return db (peak * peak * (double) x.size() / energy (x, 0, x.size()));
}

// Energy in a window after each hit over the energy of the hit's first 20 ms.
std::function<double (const Material&, const std::vector<float>&)> tailOverHit (double fromMs, double toMs)
{
    return [=] (const Material& m, const std::vector<float>& x) {
        double tail = 0.0, hit = 0.0;
        for (int onset : m.onsets)
        {
            const auto at = [&] (double ms) { return (size_t) onset + (size_t) std::lround (ms * 0.001 * fs); };
            hit += energy (x, at (0.0), at (20.0));
            tail += energy (x, at (fromMs), at (toMs));
        }
        return db (tail / hit);
    };
}

// Share of the energy that passes a filter run twice (fourth order).
double shareThrough (const juce::IIRCoefficients& c, const std::vector<float>& x)
{
    juce::IIRFilter a, b;
    a.setCoefficients (c);
    b.setCoefficients (c);
    auto y = x;
    a.processSamples (y.data(), (int) y.size());
    b.processSamples (y.data(), (int) y.size());
    return db (energy (y, 0, y.size()) / energy (x, 0, x.size()));
}

// Share of the energy above 6 kHz, the brightness an engineer hears as air.
double airShare (const Material&, const std::vector<float>& x)
{
    return shareThrough (juce::IIRCoefficients::makeHighPass (fs, 6000.0), x);
}

// The level of the whole signal (its RMS).
double level (const Material&, const std::vector<float>& x)
{
    return db (energy (x, 0, x.size()) / (double) x.size());
}

// Share of the energy below 60 Hz, the rumble a low cut takes away.
double rumbleShare (const Material&, const std::vector<float>& x)
{
    return shareThrough (juce::IIRCoefficients::makeLowPass (fs, 60.0), x);
}

struct SoundCase
{
    const char* preset;
    const char* signal;
    Material (*make)();
    const char* measure;
    std::function<double (const Material&, const std::vector<float>&)> measureFn;
    int direction;    // +1: the measure must rise, -1: fall, 0: stay where it was
    double leastDb;   // by at least this much (for 0: by at most this much either way)
};

const std::vector<SoundCase>& soundCases()
{
    static const std::vector<SoundCase> cases = {
        { "Kick – more punch", "kick", kick, "crest factor", crestFactor, +1, 3.0 },
        { "Kick – tighter tail", "kick", kick, "tail 100-400 ms over hit", tailOverHit (100, 400), -1, 3.0 },
        { "Kick – longer boom", "kick", kick, "tail 100-400 ms over hit", tailOverHit (100, 400), +1, 3.0 },
        { "Snare – more crack", "snare", snare, "crest factor", crestFactor, +1, 3.0 },
        { "Snare – fatter body", "snare", snare, "tail 50-300 ms over hit", tailOverHit (50, 300), +1, 3.0 },
        { "Snare – crisp with air", "snare", snare, "energy above 6 kHz", airShare, +1, 2.0 },
        { "Toms – more attack", "toms", toms, "crest factor", crestFactor, +1, 3.0 },
        { "Toms – longer ring", "toms", toms, "tail 100-500 ms over hit", tailOverHit (100, 500), +1, 3.0 },
        { "Overheads – more snap", "kit", kit, "crest factor", crestFactor, +1, 2.0 },
        { "Room mics – drier", "snare in a room", room, "tail 50-300 ms over hit", tailOverHit (50, 300), -1, 3.0 },
        { "Room mics – more ambience", "snare in a room", room, "tail 50-300 ms over hit", tailOverHit (50, 300), +1, 3.0 },
        { "Drum bus – more punch", "kit", kit, "crest factor", crestFactor, +1, 2.0 },
        { "Drum bus – fuller sustain", "kit", kit, "crest factor", crestFactor, -1, 2.0 },
        { "Percussion – sharper hits", "claps", percussion, "crest factor", crestFactor, +1, 2.0 },
        { "Percussion – softer hits", "claps", percussion, "crest factor", crestFactor, -1, 2.0 },
        { "Spoken voice – clearer consonants", "syllables", speech, "vowel 40-250 ms over consonant", tailOverHit (40, 250), -1, 2.0 },
        { "Sung voice – more bite", "sung notes", singing, "crest factor", crestFactor, +1, 3.0 },
        { "Sung voice – airy presence", "sung notes", singing, "energy above 6 kHz", airShare, +1, 3.0 },
        // What the descriptions promise besides the name.
        { "Drum bus – more punch", "kit", kit, "level (same loudness)", level, 0, 1.0 },
        { "Drum bus – fuller sustain", "kit", kit, "level (same loudness)", level, 0, 1.0 },
        { "Sung voice – airy presence", "notes on rumble", singingOverRumble, "energy below 60 Hz (rumble)", rumbleShare, -1, 6.0 },
    };
    return cases;
}
} // namespace

TEST_F (FactoryPresetsTest, TableIsWellFormed)
{
    const auto& presets = thrack::factoryPresets();
    EXPECT_GE (presets.size(), 12u);
    EXPECT_LE (presets.size(), 20u);

    ThrackAudioProcessor reference;
    std::map<juce::String, int> names, slugs;
    std::map<float, int> modes;
    bool attack = false, sustain = false, air = false, gains = false;
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name.toStdString());
        // "Source – what it does": an en dash between two non-empty parts
        const auto dash = juce::String::fromUTF8 (" \xe2\x80\x93 ");
        EXPECT_TRUE (preset.name.contains (dash));
        EXPECT_TRUE (preset.name.upToFirstOccurrenceOf (dash, false, false).isNotEmpty());
        EXPECT_TRUE (preset.name.fromFirstOccurrenceOf (dash, false, false).isNotEmpty());
        EXPECT_TRUE (preset.description.isNotEmpty());
        EXPECT_FALSE (preset.description.containsAnyOf ("\"\\\n"));
        EXPECT_EQ (++names[preset.name], 1) << "names are unique";
        EXPECT_EQ (++slugs[preset.slug()], 1) << "slugs are unique";
        EXPECT_TRUE (preset.slug().containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-"));
        EXPECT_EQ (thrack::findFactoryPreset (preset.name), &preset);
        EXPECT_EQ (thrack::findFactoryPreset (preset.slug()), &preset);
        EXPECT_EQ (thrack::findFactoryPreset (preset.name.toUpperCase()), &preset);

        float mode = 0.0f;
        for (const auto& [id, plain] : preset.values)
        {
            auto* parameter = reference.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            EXPECT_NE (id, "bypass");
            EXPECT_NE (id, "delta");
            const auto range = parameter->getNormalisableRange();
            EXPECT_GE (plain, range.start) << id;
            EXPECT_LE (plain, range.end) << id;
            EXPECT_FLOAT_EQ (range.snapToLegalValue (plain), plain) << id << " is on the parameter's step";
            if (id == "mode")
                mode = plain;
            attack |= id == "thrack" && plain > 0.0f;
            sustain |= id == "thrack" && plain < 0.0f;
            air |= id == "air" && plain > 0.5f;
            gains |= id.contains ("Gain");
        }
        ++modes[mode];
    }
    EXPECT_EQ (modes.size(), 5u) << "every voicing is used";
    EXPECT_TRUE (attack && sustain && air && gains);
    EXPECT_EQ (thrack::findFactoryPreset ("Snare"), nullptr);
    EXPECT_EQ (thrack::findFactoryPreset (""), nullptr);
}

// The README's table lists every preset with its description, and nothing else.
TEST_F (FactoryPresetsTest, ReadmeListsEveryPresetWithItsDescription)
{
    const auto readme = juce::File (TARNEL_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    const auto section = readme.fromFirstOccurrenceOf ("| Preset |", false, false).upToFirstOccurrenceOf ("\n\n", false, false);
    juce::StringArray rows;
    rows.addLines (section);
    rows.removeRange (0, 2); // the rest of the header line and the rule
    ASSERT_EQ (rows.size(), (int) thrack::factoryPresets().size()) << section;
    for (size_t i = 0; i < thrack::factoryPresets().size(); ++i)
    {
        const auto& preset = thrack::factoryPresets()[i];
        EXPECT_EQ (rows[(int) i], "| " + preset.name + " | " + preset.description + " |");
    }
}

TEST_F (FactoryPresetsTest, ApplyingSetsExactlyTheTableOverAnyEarlierSetting)
{
    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        ThrackAudioProcessor p;
        // something else first: the preset must not keep any of it
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (0.73f);
        thrack::applyFactoryPreset (p, preset);
        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            float expected = ranged->convertFrom0to1 (ranged->getDefaultValue());
            for (const auto& [id, plain] : preset.values)
                if (id == ranged->getParameterID())
                    expected = plain;
            EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (ranged->getParameterID())->load(), expected)
                << ranged->getParameterID();
        }
    }
}

// Each preset does what its name says, on a signal it is meant for.
TEST_F (FactoryPresetsTest, EachPresetDoesWhatItsNameSays)
{
    std::map<juce::String, int> covered;
    for (const auto& c : soundCases())
    {
        const auto name = juce::String::fromUTF8 (c.preset);
        const auto* preset = thrack::findFactoryPreset (name);
        ASSERT_NE (preset, nullptr) << c.preset;
        ++covered[preset->name];
        const auto material = c.make();
        const double before = c.measureFn (material, material.samples);
        const double after = c.measureFn (material, render (*preset, material.samples));
        const double change = after - before;
        std::printf ("  %-34s %-16s %-30s %+6.2f dB (%s %.1f)\n", c.preset, c.signal, c.measure, change,
                     c.direction > 0 ? "up at least" : c.direction < 0 ? "down at least" : "within", c.leastDb);
        if (c.direction == 0)
            EXPECT_LE (std::abs (change), c.leastDb)
                << c.preset << " on " << c.signal << ": " << c.measure << " " << before << " dB -> " << after << " dB";
        else
            EXPECT_GE (change * c.direction, c.leastDb)
                << c.preset << " on " << c.signal << ": " << c.measure << " " << before << " dB -> " << after << " dB";
    }
    for (const auto& preset : thrack::factoryPresets())
        EXPECT_GE (covered[preset.name], 1) << preset.name << " has a line in the sound table";
}
