// What each factory preset does to recorded material of its kind, measured against the input the
// way a mixing engineer would judge it: the change its name names, every further promise of its
// description, its loudness with gain match on and its effect on the sample peak.
//
// The drums are hits from Debian's packaged Hydrogen drum kits, read where the packages install
// them (hydrogen-data: GMRockKit, mono at 44.1 kHz; hydrogen-drumkits: ColomboAcousticDrumkit,
// stereo at 44.1 kHz, ForzeeStereo, stereo at 48 kHz, and the hand percussion of "Gimme A Hand"),
// laid out as tracks with every velocity layer. The room presets are judged on a full-kit groove
// built from the same close and overhead hits: no room microphones were recorded for it. The spoken
// voice is the speech recorded for alsa-utils' speaker test (48 kHz); Debian packages no recording
// of singing, so the sung lines are synthesised here (a glottal source through vowel formants,
// with vibrato and breath). Nothing of the recordings is kept in the repository. Where a package is
// missing the test is skipped, except under CI, which installs them (.ci/run).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "tests/common/DrumSignals.h"

namespace
{
constexpr double pi = 3.14159265358979323846;
const std::string kits = "/usr/share/hydrogen/data/drumkits/";
const std::string speakerTest = "/usr/share/sounds/alsa/";

// ---- material ---------------------------------------------------------------------------------
struct Audio
{
    double rate = 0.0;
    std::vector<std::vector<float>> channels;
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// A track of one kind of material, with the places where its hits (or syllables, or notes) start.
struct Track
{
    std::string name;
    Audio audio;
    std::vector<size_t> onsets;
};

std::vector<std::string> missing; // files the material needed but did not find

Audio readFile (const std::string& path)
{
    Audio a;
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
    {
        missing.push_back (path);
        return a;
    }
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto got = sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);
    a.rate = info.samplerate;
    a.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) got));
    for (size_t i = 0; i < (size_t) got; ++i)
        for (size_t c = 0; c < a.channels.size(); ++c)
            a.channels[c][i] = interleaved[i * (size_t) info.channels + c];
    return a;
}

double peakOf (const Audio& a)
{
    double peak = 0.0;
    for (const auto& ch : a.channels)
        for (auto v : ch)
            peak = std::max (peak, (double) std::abs (v));
    return peak;
}

// Scales the track so that its loudest sample peaks at the given level.
void peakAt (Audio& a, double dbfs)
{
    const double peak = peakOf (a);
    if (peak <= 0.0)
        return;
    const auto g = (float) (std::pow (10.0, dbfs / 20.0) / peak);
    for (auto& ch : a.channels)
        for (auto& v : ch)
            v *= g;
}

// Where the hit in a sample starts: a millisecond before it first comes within 30 dB of its peak
// (some kits' samples begin with a few milliseconds of silence).
size_t hitStart (const Audio& a)
{
    const double threshold = 0.0316 * peakOf (a);
    for (size_t i = 0; i < a.frames(); ++i)
        for (const auto& ch : a.channels)
            if (std::abs (ch[i]) > threshold)
                return i > (size_t) (0.001 * a.rate) ? i - (size_t) (0.001 * a.rate) : 0;
    return 0;
}

void mixInto (Audio& track, const Audio& hit, size_t at, float gain = 1.0f)
{
    for (size_t c = 0; c < track.channels.size(); ++c)
    {
        const auto& src = hit.channels[std::min (c, hit.channels.size() - 1)];
        for (size_t i = 0; i < src.size() && at + i < track.frames(); ++i)
            track.channels[c][at + i] += src[i] * gain;
    }
}

// Hits of one drum, every velocity layer from softest to hardest and back, `spacing` seconds apart,
// for at least 12 seconds (so that gain matching has settled for most of the track).
Track hits (const std::string& name, const std::string& folder, const std::vector<std::string>& files, double spacing)
{
    std::vector<Audio> layers;
    for (const auto& f : files)
    {
        auto a = readFile (kits + folder + "/" + f);
        if (a.frames() == 0)
            return { name, {}, {} };
        layers.push_back (std::move (a));
    }
    std::vector<size_t> order;
    const int rounds = (int) std::ceil (12.0 / (spacing * (double) layers.size()));
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < layers.size(); ++i)
            order.push_back (r % 2 == 0 ? i : layers.size() - 1 - i);
    Track t { name, {}, {} };
    t.audio.rate = layers[0].rate;
    size_t width = 1;
    for (const auto& l : layers)
        width = std::max (width, l.channels.size());
    const auto step = (size_t) std::lround (spacing * t.audio.rate), lead = (size_t) (0.1 * t.audio.rate);
    t.audio.channels.assign (width, std::vector<float> (lead + step * order.size() + step, 0.0f));
    for (size_t k = 0; k < order.size(); ++k)
    {
        t.onsets.push_back (lead + k * step + hitStart (layers[order[k]]));
        mixInto (t.audio, layers[order[k]], lead + k * step);
    }
    peakAt (t.audio, -3.0);
    return t;
}

std::vector<std::string> layers (const std::string& stem, std::initializer_list<const char*> names, const char* ext)
{
    std::vector<std::string> files;
    for (auto n : names)
        files.push_back (stem + n + ext);
    return files;
}
std::vector<std::string> gm (const std::string& stem) { return layers (stem + "-", { "Softest", "Soft", "Med", "Hard", "Hardest" }, ".wav"); }
std::vector<std::string> forzee (const std::string& stem) { return layers (stem + "-", { "0", "1", "2", "3", "4" }, ".wav"); }

const char* gmKit = "GMRockKit";
const char* colombo = "ColomboAcousticDrumkit";
const char* forzeeKit = "ForzeeStereo";
const char* hand = "Gimme A Hand 1.0";

std::vector<Track> kicks()
{
    return { hits ("GM kick, mono 44.1k", gmKit, gm ("Kick"), 0.5),
             hits ("Colombo kick, stereo 44.1k", colombo, { "bassdrum-4mics-br-stereo-soft2.flac", "bassdrum-4mics-br-stereo-soft4.flac", "bassdrum-4mics-br-stereo-normal3.flac" }, 0.5),
             hits ("Forzee kick, stereo 48k", forzeeKit, forzee ("Kick"), 0.5) };
}

std::vector<Track> snares()
{
    return { hits ("GM snare, mono 44.1k", gmKit, gm ("Snare"), 0.5),
             hits ("Colombo snare, stereo 44.1k", colombo, { "snare-opaque-normal-mic-normal_shot3.flac", "snare-opaque-normal-mic-normal_shot2.flac", "snare-opaque-2mics_normal-shot1.flac", "snare-opaque-normal-mic-rimshot7.flac" }, 0.5),
             hits ("Forzee snare, stereo 48k", forzeeKit, forzee ("Snare"), 0.5) };
}

std::vector<Track> rackToms()
{
    return { hits ("GM rack tom, mono 44.1k", gmKit, gm ("Tom1"), 0.6),
             hits ("Colombo rack tom, stereo 44.1k", colombo, { "tom-hi-1.flac", "tom-mid-1.flac" }, 0.6),
             hits ("Forzee rack tom, stereo 48k", forzeeKit, forzee ("TomHigh"), 0.6) };
}

std::vector<Track> floorToms()
{
    return { hits ("GM floor tom, mono 44.1k", gmKit, gm ("TomFloor"), 0.6),
             hits ("Colombo floor tom, stereo 44.1k", colombo, { "tom-low-1.flac" }, 0.6),
             hits ("Forzee floor tom, stereo 48k", forzeeKit, forzee ("TomLow"), 0.6) };
}

std::vector<Track> toms()
{
    auto t = rackToms();
    for (auto& f : floorToms())
        t.push_back (std::move (f));
    return t;
}

std::vector<Track> percussion()
{
    return { hits ("claps, mono 44.1k", hand, gm ("HandClap"), 0.3),
             hits ("shakers, mono 44.1k", hand, { "Maraca-Soft.wav", "Tambourine-Soft.wav", "Maraca-Hard.wav", "Tambourine-Hard.wav", "Maraca-Hardest.wav", "Tambourine-Hardest.wav" }, 0.3),
             hits ("hand drums, mono 44.1k", hand, { "BongoHi-Med.wav", "BongoLo-Med.wav", "CajonSlaps-Hard.wav", "CajonThumps-Hard.wav", "BongoHi-Hardest.wav", "BongoLo-Hardest.wav" }, 0.3) };
}

// Two bars at 100 BPM in eighths: kick on one and three (and the and of three), snare on two and
// four, closed hi-hat on every eighth, a crash on the first beat. The measured hits are the quarters.
struct KitPieces
{
    const char* folder;
    std::string kick, kickSoft, snare, snareSoft, hat, hatSoft, crash;
};

Track groove (const std::string& name, const KitPieces& k)
{
    std::map<std::string, Audio> s;
    for (const auto* f : { &k.kick, &k.kickSoft, &k.snare, &k.snareSoft, &k.hat, &k.hatSoft, &k.crash })
    {
        s[*f] = readFile (kits + k.folder + "/" + *f);
        if (s[*f].frames() == 0)
            return { name, {}, {} };
    }
    Track t { name, {}, {} };
    t.audio.rate = s[k.kick].rate;
    size_t width = 1;
    for (const auto& [f, a] : s)
        width = std::max (width, a.channels.size());
    const auto eighth = (size_t) std::lround (0.3 * t.audio.rate), lead = (size_t) (0.1 * t.audio.rate);
    const int bars = 8;
    t.audio.channels.assign (width, std::vector<float> (lead + eighth * (size_t) (8 * bars + 8), 0.0f));
    for (int e = 0; e < 8 * bars; ++e)
    {
        const size_t at = lead + (size_t) e * eighth;
        const int inBar = e % 8;
        size_t start = at + eighth;
        const auto place = [&] (const std::string& piece, float gain) {
            mixInto (t.audio, s[piece], at, gain);
            start = std::min (start, at + hitStart (s[piece]));
        };
        place (inBar % 2 == 0 ? k.hat : k.hatSoft, 0.7f);
        if (inBar == 0 || inBar == 4)
            place (k.kick, 1.0f);
        if (inBar == 5)
            place (k.kickSoft, 1.0f);
        if (inBar == 2 || inBar == 6)
            place (e % 16 == 14 ? k.snareSoft : k.snare, 1.0f);
        if (e % 16 == 0)
            place (k.crash, 0.8f);
        if (inBar % 2 == 0)
            t.onsets.push_back (start);
    }
    peakAt (t.audio, -3.0);
    return t;
}

std::vector<Track> grooves()
{
    return { groove ("GM kit groove, mono 44.1k", { gmKit, "Kick-Hard.wav", "Kick-Soft.wav", "Snare-Hard.wav", "Snare-Med.wav", "HatClosed-Med.wav", "HatClosed-Soft.wav", "Crash-Hard.wav" }),
             groove ("Colombo kit groove, stereo 44.1k", { colombo, "bassdrum-4mics-br-stereo-normal3.flac", "bassdrum-4mics-br-stereo-soft2.flac", "snare-opaque-normal-mic-normal_shot2.flac", "snare-opaque-normal-mic-normal_shot3.flac", "hihat-closed-4.flac", "hihat-closed-1.flac", "crash16i__crash1.flac" }),
             groove ("Forzee kit groove, stereo 48k", { forzeeKit, "Kick-4.wav", "Kick-2.wav", "Snare-3.wav", "Snare-1.wav", "HiHatClosed-3.wav", "HiHatClosed-1.wav", "Crash18-2.wav" }) };
}

// Where the level rises sharply after a quieter stretch: the starts of syllables or notes.
std::vector<size_t> findStarts (const Audio& a)
{
    const auto hop = (size_t) std::lround (0.005 * a.rate);
    std::vector<double> level;
    for (size_t at = 0; at + 2 * hop <= a.frames(); at += hop)
    {
        double e = 0.0;
        for (const auto& ch : a.channels)
            for (size_t i = at; i < at + 2 * hop; ++i)
                e += (double) ch[i] * ch[i];
        level.push_back (10.0 * std::log10 (e / (double) (2 * hop * a.channels.size()) + 1e-12));
    }
    std::vector<size_t> starts;
    const auto gap = (size_t) (0.12 / 0.005);
    for (size_t h = 8; h < level.size(); ++h)
    {
        const double before = *std::min_element (level.begin() + (long) (h - 8), level.begin() + (long) h);
        if (level[h] > -45.0 && level[h] - before > 10.0 && (starts.empty() || h * hop - starts.back() > gap * hop))
            starts.push_back ((h - 1) * hop);
    }
    return starts;
}

std::vector<Track> speech()
{
    Track t { "speech, mono 48k", {}, {} };
    for (const char* f : { "Front_Left", "Front_Center", "Front_Right", "Side_Left", "Side_Right", "Rear_Left", "Rear_Center", "Rear_Right" })
    {
        const auto a = readFile (speakerTest + f + ".wav");
        if (a.frames() == 0)
            return { t };
        if (t.audio.channels.empty())
            t.audio = { a.rate, { std::vector<float> ((size_t) (0.2 * a.rate), 0.0f) } };
        auto& ch = t.audio.channels[0];
        ch.insert (ch.end(), a.channels[0].begin(), a.channels[0].end());
        ch.insert (ch.end(), (size_t) (0.25 * a.rate), 0.0f);
    }
    t.onsets = findStarts (t.audio);
    t.name = "speech, " + std::to_string (t.onsets.size()) + " starts, mono 48k";
    peakAt (t.audio, -3.0);
    return { t };
}

// A sung line: notes of a glottal source (harmonics falling 6 dB an octave up to 10 kHz) through
// the formants of a vowel, with vibrato, a little breath noise in time with the glottal cycle,
// and on every other note a consonant before the vowel.
Audio sing (double rate, const std::vector<double>& notes, double formantScale, std::uint32_t seed)
{
    struct Vowel { double f[5], bw[5], g[5]; };
    const Vowel vowels[] = {
        { { 800, 1150, 2900, 3900, 4950 }, { 80, 90, 120, 130, 140 }, { 1.0, 0.5, 0.1, 0.1, 0.02 } },  // a
        { { 400, 1600, 2700, 3300, 4950 }, { 60, 80, 120, 150, 200 }, { 1.0, 0.25, 0.1, 0.1, 0.02 } }, // e
        { { 450, 800, 2830, 3500, 4950 }, { 70, 80, 100, 130, 135 }, { 1.0, 0.3, 0.05, 0.05, 0.01 } },  // o
    };
    const double noteLength = 0.8, gap = 0.15, lead = 0.2;
    Audio a { rate, { std::vector<float> ((size_t) ((lead + (noteLength + gap) * (double) notes.size() + 0.3) * rate), 0.0f) } };
    auto& out = a.channels[0];
    testsignals::Noise noise (seed);
    double hp = 0.0, lastNoise = 0.0;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        const auto& v = vowels[n % 3];
        const auto start = (size_t) ((lead + (noteLength + gap) * (double) n) * rate);
        const bool consonant = n % 2 == 1;
        const double voiceAt = consonant ? 0.04 : 0.0;
        double phase = 0.0;
        for (size_t i = 0; i < (size_t) ((noteLength + voiceAt) * rate); ++i)
        {
            const double t = (double) i / rate;
            const double r = noise.next();
            hp = r - lastNoise;
            lastNoise = r;
            double y = 0.0;
            if (consonant && t < 0.05)
                y += 0.25 * std::exp (-t / 0.012) * hp;
            if (t >= voiceAt)
            {
                const double tv = t - voiceAt;
                const double depth = 0.012 * std::min (1.0, std::max (0.0, (tv - 0.15) / 0.2));
                const double f0 = notes[n] * (1.0 + depth * std::sin (2.0 * pi * 5.5 * tv));
                phase += 2.0 * pi * f0 / rate;
                double voiced = 0.0;
                for (int k = 1; k * f0 < std::min (10000.0, 0.45 * rate); ++k)
                {
                    const double f = k * f0;
                    double formant = 0.02;
                    for (int j = 0; j < 5; ++j)
                    {
                        const double d = (f - v.f[j] * formantScale) / (0.5 * v.bw[j] * formantScale);
                        formant += v.g[j] / (1.0 + d * d);
                    }
                    voiced += formant / k * std::sin (k * phase);
                }
                const double env = std::min (1.0, tv / 0.06) * std::min (1.0, std::max (0.0, (noteLength - tv) / 0.12));
                const double breath = 0.02 * (0.5 + 0.5 * std::cos (phase)) * hp;
                y += env * (0.5 * voiced + breath);
            }
            out[start + i] += (float) y;
        }
    }
    return a;
}

std::vector<size_t> noteStarts (const Audio& a, size_t count)
{
    std::vector<size_t> s;
    for (size_t n = 0; n < count; ++n)
        s.push_back ((size_t) ((0.2 + 0.95 * (double) n) * a.rate));
    return s;
}

std::vector<Track> singing()
{
    const std::vector<double> low { 196.0, 220.0, 247.0, 262.0, 294.0, 262.0, 220.0, 196.0 };
    const std::vector<double> high { 523.0, 587.0, 659.0, 698.0, 784.0, 659.0, 587.0, 523.0 };
    Track a { "low sung voice, mono 44.1k", sing (44100.0, low, 1.0, 21), {} };
    Track b { "high sung voice, mono 48k", sing (48000.0, high, 1.15, 22), {} };
    a.onsets = noteStarts (a.audio, low.size());
    b.onsets = noteStarts (b.audio, high.size());
    peakAt (a.audio, -3.0);
    peakAt (b.audio, -3.0);
    return { a, b };
}

// The same lines over the rumble of a stand or a stage: a 35 Hz hum and noise below 50 Hz, some
// 26 dB under the voice's peaks.
std::vector<Track> singingOverRumble()
{
    auto tracks = singing();
    testsignals::Noise noise (23);
    for (auto& t : tracks)
    {
        t.name += " over rumble";
        auto& x = t.audio.channels[0];
        const double k = 1.0 - std::exp (-2.0 * pi * 40.0 / t.audio.rate);
        double lp1 = 0.0, lp2 = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            lp1 += k * (noise.next() - lp1);
            lp2 += k * (lp1 - lp2);
            x[i] += (float) (0.025 * std::sin (2.0 * pi * 35.0 * (double) i / t.audio.rate) + 0.3 * lp2);
        }
    }
    return tracks;
}

// ---- the plug-in --------------------------------------------------------------------------------
// The track through a processor set to the preset as a host plays it: the track's own channel
// count and rate, blocks of 512, the look-ahead compensated so the output lines up with the input.
Audio render (const thrack::FactoryPreset& preset, const Audio& in)
{
    ThrackAudioProcessor p;
    const auto set = in.channels.size() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
    thrack::applyFactoryPreset (p, preset);
    p.setRateAndBufferSizeDetails (in.rate, 512);
    p.prepareToPlay (in.rate, 512);
    const auto latency = (size_t) p.getLatencySamples();
    const int channels = (int) in.channels.size();
    Audio out { in.rate, std::vector<std::vector<float>> (in.channels.size()) };
    juce::AudioBuffer<float> buffer (channels, 512);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < in.frames() + latency; pos += 512)
    {
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < 512; ++i)
                buffer.setSample (c, (int) i, pos + i < in.frames() ? in.channels[(size_t) c][pos + i] : 0.0f);
        p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < 512; ++i)
                out.channels[(size_t) c].push_back (buffer.getSample (c, (int) i));
    }
    for (auto& ch : out.channels)
        ch = { ch.begin() + (long) latency, ch.begin() + (long) (latency + in.frames()) };
    return out;
}

// Each track is read and laid out once, and each preset renders it once, for all the tests.
const std::vector<Track>& tracksOf (std::vector<Track> (*material)())
{
    static std::map<std::vector<Track> (*)(), std::vector<Track>> made;
    auto it = made.find (material);
    if (it == made.end())
        it = made.emplace (material, material()).first;
    return it->second;
}

const Audio& rendered (const thrack::FactoryPreset& preset, const Track& t)
{
    static std::map<std::pair<juce::String, std::string>, Audio> done;
    const auto key = std::make_pair (preset.name, t.name);
    auto it = done.find (key);
    if (it == done.end())
        it = done.emplace (key, render (preset, t.audio)).first;
    return it->second;
}

// ---- measures (all in dB) -------------------------------------------------------------------
double db (double energyRatio) { return 10.0 * std::log10 (std::max (energyRatio, 1.0e-30)); }

double energy (const Audio& a, size_t from, size_t to)
{
    double e = 0.0;
    for (const auto& ch : a.channels)
        for (size_t i = from; i < std::min (to, ch.size()); ++i)
            e += (double) ch[i] * ch[i];
    return e;
}

size_t after (const Track& t, size_t onset, double ms) { return onset + (size_t) std::lround (ms * 0.001 * t.audio.rate); }

// The signal through a filter run twice (fourth order), or through a chain of such.
Audio filtered (const Audio& a, const std::vector<juce::IIRCoefficients>& chain)
{
    Audio y = a;
    for (auto& ch : y.channels)
        for (const auto& c : chain)
            for (int pass = 0; pass < 2; ++pass)
            {
                juce::IIRFilter f;
                f.setCoefficients (c);
                f.processSamples (ch.data(), (int) ch.size());
            }
    return y;
}

using Band = std::function<std::vector<juce::IIRCoefficients> (double rate)>;
const Band above6k = [] (double r) { return std::vector { juce::IIRCoefficients::makeHighPass (r, 6000.0) }; };
const Band above2k = [] (double r) { return std::vector { juce::IIRCoefficients::makeHighPass (r, 2000.0) }; };
const Band presence = [] (double r) { return std::vector { juce::IIRCoefficients::makeHighPass (r, 2000.0), juce::IIRCoefficients::makeLowPass (r, 5000.0) }; };
const Band below60 = [] (double r) { return std::vector { juce::IIRCoefficients::makeLowPass (r, 60.0) }; };
const Band below100 = [] (double r) { return std::vector { juce::IIRCoefficients::makeLowPass (r, 100.0) }; };
const Band below500 = [] (double r) { return std::vector { juce::IIRCoefficients::makeLowPass (r, 500.0) }; };

using Measure = std::function<double (const Track&, const Audio&)>;

// Share of the energy in a band (of the whole track, or of the first `ms` after each hit).
Measure share (Band band, double ms = 0.0)
{
    return [=] (const Track& t, const Audio& x) {
        const auto y = filtered (x, band (x.rate));
        if (ms <= 0.0)
            return db (energy (y, 0, y.frames()) / energy (x, 0, x.frames()));
        double in = 0.0, all = 0.0;
        for (auto o : t.onsets)
        {
            in += energy (y, o, after (t, o, ms));
            all += energy (x, o, after (t, o, ms));
        }
        return db (in / all);
    };
}

// The level of a band over the whole track.
Measure bandLevel (Band band)
{
    return [=] (const Track&, const Audio& x) {
        const auto y = filtered (x, band (x.rate));
        return db (energy (y, 0, y.frames()));
    };
}

// Energy in a window after each hit over the energy of a window at its start, optionally in a band.
Measure later (double fromMs, double toMs, double hitMs = 20.0, Band band = {})
{
    return [=] (const Track& t, const Audio& x) {
        const auto y = band ? filtered (x, band (x.rate)) : x;
        double tail = 0.0, hit = 0.0;
        for (auto o : t.onsets)
        {
            hit += energy (y, o, after (t, o, hitMs));
            tail += energy (y, after (t, o, fromMs), after (t, o, toMs));
        }
        return db (tail / hit);
    };
}

// The start of each hit against its body: the first `startMs` over what follows up to `bodyMs`.
Measure startOverBody (double startMs, double bodyMs, Band band = {})
{
    return [=] (const Track& t, const Audio& in) {
        const auto x = band ? filtered (in, band (in.rate)) : in;
        double start = 0.0, body = 0.0;
        for (auto o : t.onsets)
        {
            start += energy (x, o, after (t, o, startMs)) / startMs;
            body += energy (x, after (t, o, startMs), after (t, o, bodyMs)) / (bodyMs - startMs);
        }
        return db (start / body);
    };
}

// Peak over RMS of each hit (its first `ms`), averaged over the hits; optionally in a band.
Measure crestPerHit (double ms = 150.0, Band band = {})
{
    return [=] (const Track& t, const Audio& x) {
        const auto y = band ? filtered (x, band (x.rate)) : x;
        double sum = 0.0;
        for (size_t h = 0; h < t.onsets.size(); ++h)
        {
            const auto from = t.onsets[h] > 0 ? t.onsets[h] - 1 : 0;
            auto to = after (t, t.onsets[h], ms);
            if (h + 1 < t.onsets.size())
                to = std::min (to, t.onsets[h + 1]);
            to = std::min (to, y.frames());
            double peak = 0.0;
            for (const auto& ch : y.channels)
                for (size_t i = from; i < to; ++i)
                    peak = std::max (peak, (double) std::abs (ch[i]));
            sum += db (peak * peak * (double) ((to - from) * y.channels.size()) / energy (y, from, to));
        }
        return sum / (double) t.onsets.size();
    };
}

double samplePeak (const Track&, const Audio& x) { return db (peakOf (x) * peakOf (x)); }

// Integrated loudness (ITU-R BS.1770-4): K-weighting, 400 ms blocks every 100 ms, the absolute
// gate at -70 LUFS and the relative gate 10 LU under the ungated mean.
double loudness (const Track&, const Audio& x)
{
    const double fs = x.rate;
    const double shelfDb = 3.999843853973347, shelfHz = 1681.974450955533, shelfQ = 0.7071752369554196;
    const double hpHz = 38.13547087602444, hpQ = 0.5003270373238773;
    // the pre-filter (a high shelf) and the high-pass, from their analogue prototypes
    const double k1 = std::tan (pi * shelfHz / fs), vh = std::pow (10.0, shelfDb / 20.0), vb = std::pow (vh, 0.4996667741545416);
    const double a01 = 1.0 + k1 / shelfQ + k1 * k1;
    const double sb[3] = { (vh + vb * k1 / shelfQ + k1 * k1) / a01, 2.0 * (k1 * k1 - vh) / a01, (vh - vb * k1 / shelfQ + k1 * k1) / a01 };
    const double sa[2] = { 2.0 * (k1 * k1 - 1.0) / a01, (1.0 - k1 / shelfQ + k1 * k1) / a01 };
    const double k2 = std::tan (pi * hpHz / fs), a02 = 1.0 + k2 / hpQ + k2 * k2;
    const double hb[3] = { 1.0, -2.0, 1.0 };
    const double ha[2] = { 2.0 * (k2 * k2 - 1.0) / a02, (1.0 - k2 / hpQ + k2 * k2) / a02 };
    std::vector<double> power (x.frames(), 0.0);
    for (const auto& ch : x.channels)
    {
        double s1 = 0, s2 = 0, h1 = 0, h2 = 0;
        for (size_t i = 0; i < ch.size(); ++i)
        {
            const double u = ch[i];
            const double y = sb[0] * u + s1;
            s1 = sb[1] * u - sa[0] * y + s2;
            s2 = sb[2] * u - sa[1] * y;
            const double z = hb[0] * y + h1;
            h1 = hb[1] * y - ha[0] * z + h2;
            h2 = hb[2] * y - ha[1] * z;
            power[i] += z * z;
        }
    }
    const auto block = (size_t) std::lround (0.4 * fs), step = (size_t) std::lround (0.1 * fs);
    std::vector<double> blocks;
    for (size_t at = 0; at + block <= power.size(); at += step)
    {
        double e = 0.0;
        for (size_t i = at; i < at + block; ++i)
            e += power[i];
        blocks.push_back (e / (double) block);
    }
    const auto lufs = [] (double ms) { return -0.691 + 10.0 * std::log10 (std::max (ms, 1e-30)); };
    const auto gatedMean = [&] (double gate) {
        double sum = 0.0;
        int n = 0;
        for (auto b : blocks)
            if (lufs (b) > gate)
            {
                sum += b;
                ++n;
            }
        return n > 0 ? sum / n : 0.0;
    };
    return lufs (gatedMean (lufs (gatedMean (-70.0)) - 10.0));
}

// ---- what each preset promises ------------------------------------------------------------------
struct Promise
{
    const char* preset;
    const char* what;
    std::vector<Track> (*material)();
    Measure measure;
    enum Kind { rise, fall, stay, atMost } kind;
    double leastDb; // rise or fall by at least this much, stay within it either way; or the most the
                    // measure may read after the preset
};

const std::vector<Promise>& promises()
{
    static const std::vector<Promise> list = {
        { "Kick – more punch", "beater: first 15 ms over body", kicks, startOverBody (15, 150), Promise::rise, 2.0 },
        { "Kick – more punch", "low end below 100 Hz (rises at most 1)", kicks, bandLevel (below100), Promise::fall, -1.0 },
        { "Kick – more punch", "sample peak (not above the input's)", kicks, samplePeak, Promise::fall, 0.0 },
        { "Kick – tighter tail", "tail 100-400 ms over hit", kicks, later (100, 400), Promise::fall, 3.0 },
        { "Kick – longer boom", "tail 100-400 ms over hit", kicks, later (100, 400), Promise::rise, 3.0 },
        { "Kick – longer boom", "body 20-100 ms over hit", kicks, later (20, 100), Promise::rise, 1.0 },
        { "Snare – more crack", "stick: first 15 ms over body", snares, startOverBody (15, 150), Promise::rise, 2.0 },
        { "Snare – more crack", "share above 6 kHz", snares, share (above6k), Promise::rise, 1.0 },
        { "Snare – more crack", "share above 6 kHz, first 30 ms", snares, share (above6k, 30.0), Promise::rise, 1.0 },
        { "Snare – fatter body", "ring below 500 Hz, 50-300 ms over hit", snares, later (50, 300, 20, below500), Promise::rise, 3.0 },
        { "Snare – fatter body", "wires above 2 kHz, 50-300 ms over hit", snares, later (50, 300, 20, above2k), Promise::rise, 3.0 },
        { "Snare – crisp with air", "stick: first 15 ms over body", snares, startOverBody (15, 150), Promise::rise, 0.5 },
        { "Snare – crisp with air", "share above 6 kHz", snares, share (above6k), Promise::rise, 2.0 },
        { "Toms – more attack", "crest of each hit (rack)", rackToms, crestPerHit(), Promise::rise, 2.0 },
        { "Toms – more attack", "crest of each hit (floor)", floorToms, crestPerHit(), Promise::rise, 2.0 },
        { "Toms – longer ring", "tail 100-500 ms over hit", toms, later (100, 500), Promise::rise, 3.0 },
        { "Overheads – more snap", "above 2 kHz: first 15 ms over body", grooves, startOverBody (15, 150, above2k), Promise::rise, 2.0 },
        { "Room mics – drier", "decay 50-280 ms over hit", grooves, later (50, 280), Promise::fall, 3.0 },
        { "Room mics – more ambience", "decay 50-280 ms over hit", grooves, later (50, 280), Promise::rise, 3.0 },
        { "Drum bus – more punch", "first 15 ms over body", grooves, startOverBody (15, 150), Promise::rise, 2.0 },
        { "Drum bus – more punch", "crest of each hit", grooves, crestPerHit(), Promise::rise, 1.0 },
        { "Drum bus – fuller sustain", "between the hits: 50-280 ms over hit", grooves, later (50, 280), Promise::rise, 2.0 },
        { "Drum bus – fuller sustain", "crest of each hit", grooves, crestPerHit(), Promise::fall, 1.0 },
        { "Percussion – sharper hits", "first 10 ms over body", percussion, startOverBody (10, 100), Promise::rise, 2.0 },
        { "Percussion – sharper hits", "crest of each hit", percussion, crestPerHit (100), Promise::rise, 1.0 },
        { "Percussion – softer hits", "first 10 ms over body", percussion, startOverBody (10, 100), Promise::fall, 2.0 },
        { "Spoken voice – clearer consonants", "syllable start 30 ms over body", speech, startOverBody (30, 150), Promise::rise, 2.0 },
        { "Sung voice – airy presence", "share above 6 kHz", singing, share (above6k), Promise::rise, 3.0 },
        { "Sung voice – airy presence", "share 2-5 kHz", singing, share (presence), Promise::rise, 1.0 },
        { "Sung voice – airy presence", "share below 60 Hz (at most, after)", singing, share (below60), Promise::atMost, -40.0 },
        { "Sung voice – airy presence", "energy below 60 Hz", singingOverRumble, bandLevel (below60), Promise::fall, 6.0 },
        { "Sung voice – more bite", "note start 40 ms over body", singing, startOverBody (40, 300), Promise::rise, 2.0 },
    };
    return list;
}

// The material each preset is meant for: its level checks run on it.
std::vector<Track> (*intendedMaterial (const juce::String& presetName)) ()
{
    for (const auto& p : promises())
        if (juce::String::fromUTF8 (p.preset) == presetName)
            return p.material;
    return nullptr;
}

class FactoryPresetSound : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juce.reset (new juce::ScopedJuceInitialiser_GUI()); }
    static void TearDownTestSuite() { juce.reset(); }
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;

    // Whether every track of the material was read and has hits in it.
    static bool materialPresent (const std::vector<Track>& tracks)
    {
        bool ok = ! tracks.empty();
        for (const auto& t : tracks)
            ok = ok && t.audio.frames() > 0 && ! t.onsets.empty();
        return ok && missing.empty();
    }
};
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> FactoryPresetSound::juce;

bool underCi()
{
    const char* ci = std::getenv ("CI");
    return ci != nullptr && *ci != '\0';
}

// Without the packages the test is skipped; under CI, which installs them, that is a failure.
#define REQUIRE_MATERIAL(tracks)                                                                     \
    if (! materialPresent (tracks))                                                                 \
    {                                                                                               \
        const auto first = missing.empty() ? std::string ("(no hits found)") : missing.front();    \
        if (underCi())                                                                              \
        {                                                                                           \
            FAIL() << "recorded material missing under CI: " << first << " (.ci/run installs it)"; \
        }                                                                                           \
        GTEST_SKIP() << "recorded material not installed: " << first                                \
                     << " (Debian's hydrogen-data, hydrogen-drumkits and alsa-utils)";              \
    }
} // namespace

// Each preset does what its name says, and what else its description promises, on every track of
// the recorded material it is meant for.
TEST_F (FactoryPresetSound, EachPresetKeepsItsWord)
{
    std::map<juce::String, int> covered;
    for (const auto& p : promises())
    {
        const auto* preset = thrack::findFactoryPreset (juce::String::fromUTF8 (p.preset));
        ASSERT_NE (preset, nullptr) << p.preset;
        ++covered[preset->name];
        const auto& tracks = tracksOf (p.material);
        REQUIRE_MATERIAL (tracks);
        for (const auto& t : tracks)
        {
            const double before = p.measure (t, t.audio), after = p.measure (t, rendered (*preset, t));
            const double change = after - before;
            const char* rule[] = { "up at least", "down at least", "within", "at most" };
            std::printf ("  %-34s %-40s %-42s %+6.2f dB (%s %.1f)\n", p.preset, t.name.c_str(), p.what,
                         p.kind == Promise::atMost ? after : change, rule[p.kind], p.leastDb);
            const auto where = std::string (p.preset) + " on " + t.name + ": " + p.what + " " + std::to_string (before)
                             + " dB -> " + std::to_string (after) + " dB";
            switch (p.kind)
            {
                case Promise::rise: EXPECT_GE (change, p.leastDb) << where; break;
                case Promise::fall: EXPECT_LE (change, -p.leastDb) << where; break;
                case Promise::stay: EXPECT_LE (std::abs (change), p.leastDb) << where; break;
                case Promise::atMost: EXPECT_LE (after, p.leastDb) << where; break;
            }
        }
    }
    for (const auto& preset : thrack::factoryPresets())
        EXPECT_GE (covered[preset.name], 1) << preset.name << " has a promise measured";
}

// On the material it is meant for, no preset raises the sample peak by more than 6 dB, the
// README's "peak change" column gives the highest rise measured, and with gain match on the
// integrated loudness stays within 1 LU of the input's.
TEST_F (FactoryPresetSound, LevelsOnTheIntendedMaterial)
{
    const auto readme = juce::File (TARNEL_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    for (const auto& preset : thrack::factoryPresets())
    {
        auto* material = intendedMaterial (preset.name);
        ASSERT_NE (material, nullptr) << preset.name.toStdString();
        const auto& tracks = tracksOf (material);
        REQUIRE_MATERIAL (tracks);
        bool match = false;
        for (const auto& [id, plain] : preset.values)
            match |= id == "gainMatch" && plain > 0.5f;
        double worstPeak = -100.0;
        for (const auto& t : tracks)
        {
            const auto& out = rendered (preset, t);
            const double peak = samplePeak (t, out) - samplePeak (t, t.audio);
            const double lu = loudness (t, out) - loudness (t, t.audio);
            worstPeak = std::max (worstPeak, peak);
            std::printf ("  %-34s %-40s peak %+5.1f dB  loudness %+5.2f LU%s\n", preset.name.toRawUTF8(), t.name.c_str(),
                         peak, lu, match ? " (gain match)" : "");
            EXPECT_LE (peak, 6.0) << preset.name << " on " << t.name;
            if (match)
            {
                EXPECT_LE (std::abs (lu), 1.0) << preset.name << " on " << t.name;
            }
        }
        // the README's row ends in the measured figure, to one decimal
        const auto row = readme.fromFirstOccurrenceOf ("| " + preset.name + " |", false, false).upToFirstOccurrenceOf ("\n", false, false);
        const auto shown = row.trimCharactersAtEnd (" |").fromLastOccurrenceOf ("|", false, false).trim();
        EXPECT_NEAR (shown.upToFirstOccurrenceOf (" dB", false, false).getDoubleValue(), worstPeak, 0.15)
            << preset.name << ": the README shows " << shown;
    }
}

// The loudness meter the levels are judged with, on the standard's own reference: a 997 Hz sine at
// -20 dBFS in one channel reads -23.0 LUFS at either rate. In silence (which the absolute gate leaves
// out) the six blocks that overlap its edges by 3/4, 1/2 and 1/4 count with the 47 that lie on it:
// 10 log10 (50 / 53) lower. A stretch 25 dB quieter after it falls under the relative gate.
TEST_F (FactoryPresetSound, LoudnessMeterReadsTheReference)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto tone = [rate] (double seconds, double dbfs) {
            std::vector<float> x ((size_t) std::lround (seconds * rate));
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = (float) (std::pow (10.0, dbfs / 20.0) * std::sin (2.0 * pi * 997.0 * (double) i / rate));
            return x;
        };
        Track t { "reference", { rate, { tone (5.0, -20.0) } }, {} };
        EXPECT_NEAR (loudness (t, t.audio), -23.0, 0.02);

        auto& x = t.audio.channels[0];
        x.insert (x.begin(), (size_t) std::lround (3.0 * rate), 0.0f);
        x.insert (x.end(), (size_t) std::lround (3.0 * rate), 0.0f);
        const double inSilence = loudness (t, t.audio);
        EXPECT_NEAR (inSilence, -23.0 + 10.0 * std::log10 (50.0 / 53.0), 0.02);

        const auto quiet = tone (5.0, -45.0);
        x.insert (x.end(), quiet.begin(), quiet.end());
        EXPECT_NEAR (loudness (t, t.audio), inSilence, 0.01);
    }
}
