// Runs the built tarnel-render as a child process, in a scratch folder, and compares what it
// writes with the processor linked into this test and with the built VST3 bundle.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>

#include "tests/common/ScratchFolder.h"
#include "family/ExactlyEqual.h"
#include "tests/host/HostFixture.h"
#include "tools/render/AudioWriter.h"

// Runs the command-line renderer as a user would and judges it by its exit code, its two output
// streams and the files it leaves. The RenderTool fixture gives a test its Scratch folder; the
// test writes inputs there with writeAudio, starts the tool through runTool and reads the results
// with readAudio. Reference audio comes from setUp followed by processAligned, run on a processor
// in this process or on the hosted VST3, and identical compares the two. The interruption test
// spawns the tool without runTool, because it has to signal that very process; posix_spawn takes
// environ as the child's environment.
extern char** environ;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// A folder of its own per test: the tool runs in `work`; its stdout and stderr go next to it.
struct Scratch
{
    Scratch()
    {
        root = testsupport::makeScratchFolder ("tarnel-render-test");
        work = root.getChildFile ("work");
        work.createDirectory();
    }
    ~Scratch() { root.deleteRecursively(); }

    // Accepts relative paths as well as plain names, such as "shaped/a.wav" for a file in a batch
    // output folder.
    juce::File operator[] (const juce::String& name) const { return work.getChildFile (name); }

    // Names in the work folder (recursively), to see that a run left nothing behind.
    // (hidden files included: that is where temporary files would hide)
    std::vector<std::string> listing() const
    {
        // An entry is the relative path plus the size, so a truncated or grown file shows up as
        // well as a new one. A change that keeps the size does not, which is why tests compare the
        // contents of important files separately.
        std::vector<std::string> names;
        for (const auto& entry : juce::RangedDirectoryIterator (work, true, "*", juce::File::findFilesAndDirectories))
            names.push_back ((entry.getFile().getRelativePathFrom (work) + " " + juce::String (entry.getFileSize())).toStdString());
        // Directory iteration has no guaranteed order; without sorting, two listings of an
        // unchanged folder could differ.
        std::sort (names.begin(), names.end());
        return names;
    }

    // runTool captures the streams in root rather than in work, so they never appear in listing().
    juce::File root, work;
};

struct Result
{
    int code = -1;
    std::string out, err;
};

// Quotes one word for a POSIX shell. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string quote (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''").toStdString() + "'";
}

// Runs the tool to its end through the shell, with relative arguments resolved against the work
// folder. The arguments are quoted here, but env is pasted as it stands in front of the command,
// so callers must pass shell assignments whose values are already quoted. They apply to the tool
// alone, not to this process.
Result runTool (const Scratch& s, const std::vector<juce::String>& args, const juce::String& env = {})
{
    const auto out = s.root.getChildFile ("stdout"), err = s.root.getChildFile ("stderr");
    std::string cmd = "cd " + quote (s.work.getFullPathName()) + " && " + env.toStdString() + " " + quote (TARNEL_RENDER_TOOL);
    for (const auto& a : args)
        cmd += " " + quote (a);
    // The redirections use absolute paths because the shell has already changed into the work
    // folder.
    cmd += " > " + quote (out.getFullPathName()) + " 2> " + quote (err.getFullPathName());
    // Blocks until the shell has finished, so both captured files are complete when they are read
    // below.
    const int status = std::system (cmd.c_str());
    Result r;
    // The status is the shell's, whose exit code is that of the last command it ran. A shell that
    // did not exit normally gives -1, which cannot be mistaken for success.
    r.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.out = out.loadFileAsString().toStdString();
    r.err = err.loadFileAsString().toStdString();
    return r;
}

juce::AudioFormatManager& formats()
{
    // One manager is shared by all reads; the count check registers the formats on the first call
    // only.
    static juce::AudioFormatManager m;
    if (m.getNumKnownFormats() == 0)
        m.registerBasicFormats();
    return m;
}

bool isAiffName (const juce::File& f)
{
    return f.hasFileExtension ("aif;aiff");
}

void writeAudio (const juce::File& f, const juce::AudioBuffer<float>& b, double fs, int bits)
{
    // FileOutputStream continues at the end of an existing file instead of truncating it, so an
    // old file has to go first.
    f.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    if (isAiffName (f))
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (f);
    auto w = render::createAudioWriter (*format, stream, fs, b.getNumChannels(), bits);
    // A failed ASSERT returns from this helper only, and the calling test goes on. It also needs a
    // void function, so the writer cannot simply be turned into a return value here.
    ASSERT_NE (w, nullptr) << f.getFullPathName();
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String format;
};

// Decodes a whole file into floats, whatever its sample format, and keeps the header facts the
// tests check. An unreadable file is recorded as a failure and gives an Audio with an empty
// buffer.
Audio readAudio (const juce::File& f)
{
    Audio a;
    std::unique_ptr<juce::AudioFormatReader> r (formats().createReaderFor (f));
    if (r == nullptr)
    {
        // ADD_FAILURE is used because ASSERT cannot return from a function that has a result.
        ADD_FAILURE() << "cannot read " << f.getFullPathName();
        return a;
    }
    a.samples.setSize ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&a.samples, 0, (int) r->lengthInSamples, 0, true, true);
    a.rate = r->sampleRate;
    a.bits = (int) r->bitsPerSample;
    a.isFloat = r->usesFloatingPointData;
    a.format = r->getFormatName();
    return a;
}

// Files of the formats beyond WAV and AIFF are written and read here with libsndfile directly, not
// with the tool's own code.
struct SfAudio
{
    juce::AudioBuffer<float> samples;
    SF_INFO info {};
    bool ok = false;
};

SfAudio readSf (const juce::File& f)
{
    SfAudio a;
    SNDFILE* file = sf_open (f.getFullPathName().toRawUTF8(), SFM_READ, &a.info);
    if (file == nullptr)
    {
        ADD_FAILURE() << "libsndfile cannot read " << f.getFullPathName() << ": " << sf_strerror (nullptr);
        return a;
    }
    const int channels = a.info.channels, n = (int) a.info.frames;
    std::vector<float> interleaved ((size_t) (channels * n));
    a.ok = sf_readf_float (file, interleaved.data(), n) == n && sf_error (file) == SF_ERR_NO_ERROR;
    sf_close (file);
    a.samples.setSize (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            a.samples.setSample (c, i, interleaved[(size_t) (i * channels + c)]);
    return a;
}

void writeSf (const juce::File& f, const juce::AudioBuffer<float>& b, double fs, int format, const char* title = nullptr)
{
    f.deleteFile();
    SF_INFO info {};
    info.samplerate = (int) fs;
    info.channels = b.getNumChannels();
    info.format = format;
    SNDFILE* file = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr) << f.getFullPathName() << ": " << sf_strerror (nullptr);
    if (title != nullptr)
        sf_set_string (file, SF_STR_TITLE, title);
    const int channels = b.getNumChannels(), n = b.getNumSamples();
    std::vector<float> interleaved ((size_t) (channels * n));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            interleaved[(size_t) (i * channels + c)] = b.getSample (c, i);
    if ((format & SF_FORMAT_SUBMASK) <= SF_FORMAT_PCM_32)
    {
        // Integer samples as the framework's WAV and AIFF writers round them, so that a file of
        // any format holds the very samples of its WAV twin.
        std::vector<int> ints (interleaved.size());
        for (size_t i = 0; i < ints.size(); ++i)
        {
            const double v = interleaved[i];
            ints[i] = v <= -1.0 ? INT_MIN : v >= 1.0 ? INT_MAX : juce::roundToInt ((double) INT_MAX * v);
        }
        EXPECT_EQ (sf_writef_int (file, ints.data(), n), n);
    }
    else
        EXPECT_EQ (sf_writef_float (file, interleaved.data(), n), n);
    sf_close (file);
}

// The shift (in samples, within +-maxLag) at which `b` lines up best with `a`.
int bestLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag)
{
    int best = 0;
    double bestSum = -1.0e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = maxLag; i + maxLag < a.getNumSamples(); ++i)
                sum += (double) a.getSample (c, i) * b.getSample (c, i + lag);
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// How far `b` is from `a`: the level of the difference relative to the level of `a`, in dB.
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double signal = 0.0, error = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double x = a.getSample (c, i), d = x - b.getSample (c, i);
            signal += x * x;
            error += d * d;
        }
    return 10.0 * std::log10 ((error + 1.0e-30) / (signal + 1.0e-30));
}

// The band below about 2 kHz (two one-pole low-passes), where a lossy codec keeps the waveform;
// above it, it keeps the sound but not the wave (noise is coded as noise).
juce::AudioBuffer<float> lowBand (const juce::AudioBuffer<float>& in, double fs)
{
    juce::AudioBuffer<float> out (in);
    const double k = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 2000.0 / fs);
    for (int c = 0; c < out.getNumChannels(); ++c)
    {
        double y1 = 0.0, y2 = 0.0;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            y1 += k * (out.getSample (c, i) - y1);
            y2 += k * (y1 - y2);
            out.setSample (c, i, (float) y2);
        }
    }
    return out;
}

juce::AudioBuffer<float> drums (int channels, int samples, double fs)
{
    juce::AudioBuffer<float> b (channels, samples);
    // Starts at 0 on each call, so a buffer never continues the timeline of an earlier one.
    long long clock = 0;
    host::fillDrums (b, clock, fs);
    return b;
}

// Sets a processor up the way the tool and a DAW's export do: layout, parameters, offline, prepare.
void setUp (juce::AudioProcessor& p, int channels, double fs, int block, const Settings& settings)
{
    EXPECT_TRUE (host::setLayout (p, channels));
    for (auto [id, v] : settings)
        host::setPlain (p, id, v);
    // Layout, parameters and this flag are all set before prepareToPlay, because a processor
    // prepares itself for the state it finds at that moment.
    p.setNonRealtime (true);
    // Sets what getSampleRate and getBlockSize return; calling prepareToPlay directly does not do
    // that.
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
    host::settle(); // a hosted instance learns its latency on the message thread
}

// Feeds the input, then silence, in whole blocks, and returns the output with the first
// `latency` samples dropped, at the input's length.
juce::AudioBuffer<float> processAligned (juce::AudioProcessor& p, const juce::AudioBuffer<float>& in, int block, int latency)
{
    const int n = in.getNumSamples(), channels = in.getNumChannels();
    // Rounds up so that the input and the delayed tail both fit. With 62407 samples, a latency of
    // 120 and blocks of 512, that is 63038 / 512 = 123 blocks, or 62976 samples, enough for the
    // 62527 needed; 122 blocks would stop at 62464.
    const int blocks = (n + latency + block - 1) / block;
    juce::AudioBuffer<float> all (channels, blocks * block), b (channels, block), out (channels, n);
    // A new AudioBuffer is not zeroed. What stays clear after the input is the silence that pushes
    // the last samples out of the processor.
    all.clear();
    for (int c = 0; c < channels; ++c)
        all.copyFrom (c, 0, in, c, 0, n);
    juce::MidiBuffer midi;
    for (int k = 0; k < blocks; ++k)
    {
        for (int c = 0; c < channels; ++c)
            b.copyFrom (c, 0, all, c, k * block, block);
        p.processBlock (b, midi);
        // Writing the output over the input is fine here, since later blocks read only from
        // positions after this one.
        for (int c = 0; c < channels; ++c)
            all.copyFrom (c, k * block, b, c, 0, block);
    }
    // Output sample i is taken from position i + latency. The rounding up of blocks keeps latency
    // + n inside the buffer.
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, all, c, latency, n);
    return out;
}

::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shapes must match before samples are indexed, as the loops below use the size of a for
    // both buffers.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "shape " << a.getNumChannels() << "x" << a.getNumSamples() << " vs "
                                             << b.getNumChannels() << "x" << b.getNumSamples();
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! family::exactlyEqual (a.getSample (c, i), b.getSample (c, i)))
                return ::testing::AssertionFailure() << "first difference at channel " << c << ", sample " << i << ": "
                                                     << a.getSample (c, i) << " vs " << b.getSample (c, i);
    return ::testing::AssertionSuccess();
}

// Waits until `count` temporary files of the tool are in `folder`, however long the machine takes,
// or until the tool ends first (then false, with its `status`).
// Starts the tool as a terminal starts it, the interrupt signals at their default action: a test
// run in the background of a script inherits SIGINT ignored (as the shell leaves it for the jobs
// it starts), and the tool rightly keeps a signal that was ignored when it started ignored.
int spawnInterruptible (pid_t& pid, const std::vector<const char*>& argv)
{
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&defaults, sig);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn (&pid, argv[0], nullptr, &attributes, const_cast<char* const*> (argv.data()), environ);
    ::posix_spawnattr_destroy (&attributes);
    return spawned;
}

bool waitForTemporaryFiles (const juce::File& folder, int count, pid_t pid, int& status)
{
    for (;;)
    {
        int seen = 0;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            seen += f.getFileName().contains (".part") ? 1 : 0;
        if (seen >= count)
            return true;
        if (::waitpid (pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty work
// folder and removes it when it ends.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override { host::framework(); }
    Scratch s;
};
} // namespace

TEST_F (RenderTool, OutputEqualsTheProcessorAndTheBundleBitForBit)
{
    struct Case
    {
        const char* file;
        int channels;
        double fs;
        int bits;
        int block;
        // Parameter ids with plain values, for the two reference processors. They must describe
        // the same sound as options, or the comparison fails for a reason that has nothing to do
        // with the tool.
        Settings settings;
        std::vector<juce::String> options; // the same settings, spelled in the tool's ways
    };
    // The cases vary channels, rate, bit depth, file type and block size together. They also vary
    // the spelling: a mode by name in either case or by number, values with a unit, --inGain=3.5
    // beside --out-gain, and switches without a value.
    const Case cases[] = {
        { "drums.wav", 2, 48000.0, 32, 512,
          { { "mode", 4 }, { "amount", 100 }, { "thrack", -100 }, { "air", 1 }, { "gainMatch", 1 }, { "inGain", 3.5f } },
          { "--mode", "vox2", "--amount", "100", "--thrack", "-100", "--air", "--gain-match", "--inGain=3.5" } },
        { "drums.aif", 1, 44100.0, 24, 100, { { "mode", 2 }, { "amount", 50 }, { "thrack", 60 }, { "outGain", -2 } },
          { "--mode", "Toms", "--amount", "50%", "--thrack", "60", "--out-gain", "-2dB" } },
        { "drums96.wav", 2, 96000.0, 24, 64, { { "mode", 1 }, { "thrack", 100 }, { "delta", 1 } },
          { "--mode", "1", "--thrack", "100", "--delta" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // The extra 7 samples leave a partly filled last block in each case: 62407 samples in
        // blocks of 512, 57337 in blocks of 100 and 124807 in blocks of 64.
        const auto input = drums (c.channels, (int) (c.fs * 1.3) + 7, c.fs);
        writeAudio (s[c.file], input, c.fs, c.bits);
        const auto fromFile = readAudio (s[c.file]).samples; // what the tool reads (24-bit rounding included)

        // Float output keeps the tool's samples unrounded, which an exact comparison needs even
        // when the input has 24 bits.
        std::vector<juce::String> args { c.file, "-o", "out.wav", "--float", "--block", juce::String (c.block) };
        args.insert (args.end(), c.options.begin(), c.options.end());
        const auto r = runTool (s, args);
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_EQ (r.err, "") << "quiet when stderr is not a terminal";
        EXPECT_EQ (r.out, "");

        const auto rendered = readAudio (s["out.wav"]);
        EXPECT_EQ (rendered.rate, c.fs);
        EXPECT_TRUE (rendered.isFloat);

        ThrackAudioProcessor direct;
        setUp (direct, c.channels, c.fs, c.block, c.settings);
        // The look-ahead is 2.5 ms, rounded to whole samples: 120 at 48 kHz, 110 at 44.1 kHz (from
        // 110.25) and 240 at 96 kHz.
        EXPECT_EQ (direct.getLatencySamples(), (int) std::lround (c.fs * 0.0025));
        EXPECT_TRUE (identical (rendered.samples, processAligned (direct, fromFile, c.block, direct.getLatencySamples())))
            << "processor linked directly";

        auto hosted = host::loadVst3 (c.fs, c.block);
        ASSERT_NE (hosted, nullptr);
        setUp (*hosted, c.channels, c.fs, c.block, c.settings);
        // The hosted instance reports its latency with a delay, and that number decides which
        // samples processAligned drops. Reading it too early would shift the whole comparison.
        host::settleUntil ([&] { return hosted->getLatencySamples() == direct.getLatencySamples(); });
        EXPECT_EQ (hosted->getLatencySamples(), direct.getLatencySamples());
        EXPECT_TRUE (identical (rendered.samples, processAligned (*hosted, fromFile, c.block, hosted->getLatencySamples())))
            << "VST3 bundle";
    }
}

TEST_F (RenderTool, CompensationAlignsAnImpulseAndRawKeepsTheDelay)
{
    const double fs = 48000.0;
    // 120 samples are the 2.5 ms look-ahead at 48 kHz.
    const int n = 4800, latency = 120;
    juce::AudioBuffer<float> impulse (1, n);
    impulse.clear();
    impulse.setSample (0, 1000, 0.5f);
    writeAudio (s["impulse.wav"], impulse, fs, 32);

    // Odd block size: the delay must not depend on where the blocks fall.
    ASSERT_EQ (runTool (s, { "impulse.wav", "-o", "aligned.wav", "--float", "--block", "333" }).code, 0);
    // Same run without compensation. Only --raw differs, so the two outputs can be compared sample
    // by sample below.
    ASSERT_EQ (runTool (s, { "impulse.wav", "-o", "raw.wav", "--float", "--block", "333", "--raw" }).code, 0);
    const auto aligned = readAudio (s["aligned.wav"]).samples, raw = readAudio (s["raw.wav"]).samples;
    ASSERT_EQ (aligned.getNumSamples(), n);
    // The raw file keeps the input's length too, so the delay pushes the last 120 samples out of
    // it.
    ASSERT_EQ (raw.getNumSamples(), n);

    // Index of the largest magnitude in channel 0. The strict comparison keeps the first of equal
    // peaks, and an all-zero buffer gives 0.
    auto loudest = [] (const juce::AudioBuffer<float>& b) {
        int at = 0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, at)))
                at = i;
        return at;
    };
    EXPECT_EQ (loudest (aligned), 1000);
    // The position is checked exactly, the level only to within 0.05.
    EXPECT_NEAR (aligned.getSample (0, 1000), 0.5f, 0.05f);
    EXPECT_EQ (loudest (raw), 1000 + latency);
    for (int i = 0; i < latency; ++i)
        ASSERT_EQ (raw.getSample (0, i), 0.0f) << i;
    // Raw sample i + 120 must equal aligned sample i exactly, so compensation may only move the
    // signal and never alter it. The last index compared is 4679, where the raw file ends.
    for (int i = 0; i + latency < n; ++i)
        ASSERT_EQ (raw.getSample (0, i + latency), aligned.getSample (0, i)) << i;

    // Bypassed, the aligned output is the input itself, whatever the settings.
    ASSERT_EQ (runTool (s, { "impulse.wav", "-o", "bypassed.wav", "--float", "--bypass", "--thrack", "100", "--in-gain", "6" }).code, 0);
    EXPECT_TRUE (identical (readAudio (s["bypassed.wav"]).samples, impulse));

    // A hit in the very last sample still comes out: the look-ahead is flushed with silence.
    impulse.clear();
    // Sample 4799 leaves the processor at 4919, past the end of the input, so it is lost unless
    // the tool feeds at least 120 more samples.
    impulse.setSample (0, n - 1, 0.5f);
    writeAudio (s["late.wav"], impulse, fs, 32);
    ASSERT_EQ (runTool (s, { "late.wav", "-o", "late-out.wav", "--float" }).code, 0);
    const auto late = readAudio (s["late-out.wav"]).samples;
    ASSERT_EQ (late.getNumSamples(), n);
    EXPECT_EQ (loudest (late), n - 1);
    EXPECT_NEAR (late.getSample (0, n - 1), 0.5f, 0.05f);
}

TEST_F (RenderTool, BadInputGivesOneLineAndLosesNothing)
{
    writeAudio (s["good.wav"], drums (2, 4800, 48000.0), 48000.0, 24);
    writeAudio (s["three.wav"], drums (3, 4800, 48000.0), 48000.0, 16);
    writeAudio (s["cd.wav"], drums (1, 4410, 44100.0), 44100.0, 16);
    writeAudio (s["silent.wav"], juce::AudioBuffer<float> (2, 0), 48000.0, 24);
    s["empty.wav"].create();
    s["text.wav"].replaceWithText ("these are not the samples you are looking for\n");
    s["folder.wav"].createDirectory();
    s["bad.state"].replaceWithText ("VC2! but not a state");
    s["out.wav"].replaceWithText ("an earlier render that must survive");
    ASSERT_EQ (::symlink ("good.wav", s["link.wav"].getFullPathName().toRawUTF8()), 0);
    // What must be refused before anything opens it: a pipe would keep the tool waiting for ever.
    ASSERT_EQ (::mkfifo (s["fifo.wav"].getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::symlink ("/dev/null", s["null.wav"].getFullPathName().toRawUTF8()), 0);
    s["twelve.mp3"].replaceWithData ("\xff\xfb\x90\x00\0\0\0\0\0\0\0\0", 12); // a frame header, and the frame cut off
    s["kept.wav"].replaceWithText ("a render made read-only to keep it");
    ::chmod (s["kept.wav"].getFullPathName().toRawUTF8(), 0444);

    struct Case
    {
        std::vector<juce::String> args;
        const char* expected;
    };
    std::vector<Case> cases = {
        { { "missing.wav", "-o", "out.wav" }, "missing.wav: no such file" },
        { { "text.wav", "-o", "out.wav" }, "is not an audio file that can be read" },
        { { "three.wav", "-o", "out.wav" }, "has 3 channels" },
        { { "empty.wav", "-o", "out.wav" }, "empty.wav: is empty" },
        { { "silent.wav", "-o", "out.wav" }, "contains no audio" },
        { { "folder.wav", "-o", "out.wav" }, "is a folder" },
        { { "good.wav", "-o", "good.wav" }, "is the input" },
        { { "good.wav", "-o", "link.wav" }, "is the input" },
        { { "good.wav", "-o", "./folder.wav/../good.wav" }, "is the input" },
        { { "good.wav", "text.wav", "-o", "batch" }, "is not an audio file that can be read" },
        { { "good.wav", "-o", "out.wav", "--amount", "150" }, "--amount 150 is out of range (0 to 100 %)" },
        { { "good.wav", "-o", "out.wav", "--thrack", "-101" }, "(-100 to 100)" },
        { { "good.wav", "-o", "out.wav", "--in-gain", "30" }, "--in-gain 30 is out of range (-24 to 24 dB)" },
        { { "good.wav", "-o", "out.wav", "--outGain", "-24.5" }, "(-24 to 24 dB)" },
        { { "good.wav", "-o", "out.wav", "--amount", "lots" }, "expected a number (0 to 100 %)" },
        { { "good.wav", "-o", "out.wav", "--mode", "cowbell" }, "expected kick, snare, toms, vox, vox2 or 0 to 4" },
        { { "good.wav", "-o", "out.wav", "--mode", "5" }, "or 0 to 4" },
        { { "good.wav", "-o", "out.wav", "--air=maybe" }, "expected on or off" },
        { { "good.wav", "-o", "out.wav", "--block", "0" }, "(1 to 8192)" },
        { { "good.wav", "-o", "out.wav", "--state", "bad.state" }, "not a VA Tarnel state file" },
        { { "good.wav", "-o", "out.wav", "--state", "nostate.bin" }, "nostate.bin: no such file" },
        { { "good.wav", "-o", "out.mp4" }, "unsupported output format" },
        { { "good.wav", "-o", "out.flac", "--float" }, "32-bit float output needs a .wav file" },
        { { "good.wav", "-o", "out.flac", "--bits", "32" }, "FLAC holds at most 24-bit samples" },
        { { "good.wav", "-o", "out.mp3", "--bits", "16" }, "--bits is for lossless formats, not MP3" },
        { { "good.wav", "-o", "out.wav", "--quality", "5" }, "--quality is for the lossy formats" },
        { { "good.wav", "-o", "out.ogg", "--quality", "11" }, "expected 0 (smallest file) to 10 (best sound)" },
        { { "good.wav", "-o", "out.wav", "--bits", "20" }, "expected 16, 24 or 32" },
        { { "good.wav", "-o", "out.wav", "--format", "flac" }, "--format flac writes .flac files" },
        { { "good.wav", "-o", "batch/", "--format", "mp4" }, "expected wav, aiff, flac" },
        { { "good.wav", "-o", "out.wav", "-j", "0" }, "-j 0: expected a number of files at once, 1 to 32" },
        { { "cd.wav", "-o", "out.opus" }, "Opus is written at 8, 12, 16, 24 or 48 kHz, not 44100 Hz" },
        { { "good.wav", "cd.wav", "-o", "batch", "--format", "opus" }, "not 44100 Hz" },
        { { "good.wav", "-o", "out.aif", "--float" }, "32-bit float output needs a .wav file" },
        { { "good.wav", "-o", "nowhere/out.wav" }, "does not exist" },
        { { "good.wav", "-o", "out.wav", "--louder" }, "unknown option --louder" },
        { { "good.wav" }, "no output given" },
        { { "good.wav", "-o", "out.wav", "--save-state", "good.wav" }, "would overwrite an audio file" },
        { { "fifo.wav", "-o", "out.wav" }, "fifo.wav: is a pipe (FIFO), not a file" },
        { { "good.wav", "fifo.wav", "-o", "batch" }, "fifo.wav: is a pipe (FIFO), not a file" },
        { { "good.wav", "-o", "out.wav", "--state", "fifo.wav" }, "fifo.wav: is a pipe (FIFO), not a file" },
        { { "/dev/zero", "-o", "out.wav" }, "/dev/zero: is a device, not a file" },
        { { "good.wav", "-o", "out.wav", "--state", "." }, "work: is a folder" },
        { { "twelve.mp3", "-o", "out.wav" }, "twelve.mp3: is damaged or truncated (it ends inside its first MP3 frame)" },
        { { "good.wav", "-o", "kept.wav" }, "kept.wav exists and is read-only; it is kept (--force replaces it)" },
        { { "good.wav", "-o", "out.wav", "--save-state", "kept.wav" }, "is read-only" },
        { { "good.wav", "-o", "null.wav" }, "null.wav is a device, not a file; it is left alone" },
        { { "good.wav", "-o", "out.wav", "--thrack", "0x10" }, "--thrack 0x10: expected a number (-100 to 100)" },
        { { "good.wav", "-o", "out.wav", "--amount", "inf" }, "expected a number" },
        { { "good.wav", "-o", "out.wav", "--block", "0x40" }, "expected a whole number of samples" },
    };
    if (::geteuid() != 0) // root reads everything
    {
        s["locked.wav"].replaceWithText ("x");
        ::chmod (s["locked.wav"].getFullPathName().toRawUTF8(), 0);
        cases.push_back ({ { "locked.wav", "-o", "out.wav" }, "cannot be read" });
    }

    const auto before = s.listing();
    const auto goodBytes = s["good.wav"].loadFileAsString();
    for (const auto& c : cases)
    {
        const auto r = runTool (s, c.args);
        SCOPED_TRACE (juce::StringArray (c.args.data(), (int) c.args.size()).joinIntoString (" ").toStdString());
        EXPECT_NE (r.code, 0);
        EXPECT_NE (r.err.find (c.expected), std::string::npos) << r.err;
        EXPECT_EQ (r.err.rfind ("tarnel-render: ", 0), 0u) << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ (s.listing(), before) << "a failed run adds, removes or resizes nothing";
        EXPECT_EQ (s["out.wav"].loadFileAsString(), "an earlier render that must survive");
        EXPECT_EQ (s["good.wav"].loadFileAsString(), goodBytes);
    }
    EXPECT_EQ (s["kept.wav"].loadFileAsString(), "a render made read-only to keep it");
    EXPECT_EQ (runTool (s, { "good.wav", "-o", "kept.wav", "--force" }).code, 0);
    EXPECT_EQ (readAudio (s["kept.wav"]).samples.getNumSamples(), 4800);
}

TEST_F (RenderTool, AnInterruptedRenderLeavesTheOldFileAndNoLeftovers)
{
    // Twenty seconds in one-sample blocks take long enough to be caught in the middle.
    writeAudio (s["long.wav"], drums (1, 20 * 48000, 48000.0), 48000.0, 24);
    s["out.wav"].replaceWithText ("an earlier render that must survive");
    const auto before = s.listing();

    const std::string tool = TARNEL_RENDER_TOOL, in = s["long.wav"].getFullPathName().toStdString(),
                      out = s["out.wav"].getFullPathName().toStdString();
    std::vector<const char*> argv { tool.c_str(), in.c_str(), "-o", out.c_str(), "--block", "1", "--thrack", "50", nullptr };

    // Ctrl-C in a terminal and a plain kill; the signal lands just as the temporary file appears.
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (::strsignal (sig));
        pid_t pid = 0;
        ASSERT_EQ (spawnInterruptible (pid, argv), 0);

        int status = 0;
        const bool seen = waitForTemporaryFiles (s.work, 1, pid, status);
        if (seen)
        {
            ::kill (pid, sig);
            ::waitpid (pid, &status, 0);
        }
        ASSERT_TRUE (seen) << "no temporary file was written";
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == sig) << "the render was not stopped by the signal";
        EXPECT_EQ (s.listing(), before);
        EXPECT_EQ (s["out.wav"].loadFileAsString(), "an earlier render that must survive");
    }

    // A batch on several threads: every file in flight is removed, whichever thread the signal lands on.
    writeAudio (s["long2.wav"], drums (2, 20 * 48000, 48000.0), 48000.0, 24);
    writeSf (s["long3.flac"], drums (1, 20 * 48000, 48000.0), 48000.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    s["batch"].createDirectory();
    s["batch/long.wav"].replaceWithText ("an earlier render that must survive");
    const auto beforeBatch = s.listing();
    const std::string in2 = s["long2.wav"].getFullPathName().toStdString(), in3 = s["long3.flac"].getFullPathName().toStdString(),
                      folder = s["batch"].getFullPathName().toStdString();
    std::vector<const char*> batchArgv { tool.c_str(), in.c_str(), in2.c_str(), in3.c_str(), "-o", folder.c_str(), "-j", "3",
                                         "--block", "1", nullptr };
    for (int sig : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (::strsignal (sig));
        pid_t pid = 0;
        ASSERT_EQ (spawnInterruptible (pid, batchArgv), 0);
        int status = 0;
        const bool seen = waitForTemporaryFiles (s["batch"], 3, pid, status);
        if (seen)
        {
            ::kill (pid, sig);
            ::waitpid (pid, &status, 0);
        }
        ASSERT_TRUE (seen) << "three files were not in flight at once";
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == sig);
        EXPECT_EQ (s.listing(), beforeBatch);
    }
}

TEST_F (RenderTool, BatchRendersEachFileAsIfAlone)
{
    // The two inputs differ in channels, rate and file type, so anything carried over from the
    // first to the second would change the second result.
    writeAudio (s["a.wav"], drums (2, 30000, 48000.0), 48000.0, 24);
    writeAudio (s["b.aif"], drums (1, 20000, 44100.0), 44100.0, 24);
    const std::vector<juce::String> settings { "--thrack", "70", "--mode", "snare", "--amount", "40" };

    // Takes the arguments by value and appends the shared settings, so that the runs differ only
    // in their files and output options.
    auto with = [&] (std::vector<juce::String> args) {
        args.insert (args.end(), settings.begin(), settings.end());
        return args;
    };
    // With several inputs -o names a folder, and each output keeps its input's name and format.
    ASSERT_EQ (runTool (s, with ({ "a.wav", "b.aif", "-o", "shaped" })).code, 0);
    ASSERT_EQ (runTool (s, with ({ "b.aif", "-o", "b-alone.aif" })).code, 0);
    ASSERT_EQ (runTool (s, with ({ "a.wav", "b.aif", "-o", "floats", "--float" })).code, 0);

    const auto a = readAudio (s["shaped/a.wav"]), b = readAudio (s["shaped/b.aif"]);
    EXPECT_EQ (a.format, "WAV file");
    EXPECT_EQ (a.bits, 24);
    EXPECT_EQ (a.samples.getNumChannels(), 2);
    EXPECT_EQ (a.samples.getNumSamples(), 30000);
    EXPECT_EQ (b.format, "AIFF file");
    EXPECT_EQ (b.rate, 44100.0);
    EXPECT_EQ (b.samples.getNumChannels(), 1);
    EXPECT_EQ (b.samples.getNumSamples(), 20000);
    // The second file of the batch does not inherit anything from the first.
    EXPECT_TRUE (identical (b.samples, readAudio (s["b-alone.aif"]).samples));

    // 32-bit float is WAV only, so the AIFF input's output is named .wav.
    EXPECT_TRUE (readAudio (s["floats/a.wav"]).isFloat);
    EXPECT_TRUE (readAudio (s["floats/b.wav"]).isFloat);
    EXPECT_FALSE (s["floats/b.aif"].exists());

    // Two inputs of the same name would land on one output: refused before anything is written.
    s["other"].createDirectory();
    writeAudio (s["other/a.wav"], drums (1, 1000, 48000.0), 48000.0, 24);
    // Both inputs are called a.wav and would become clash/a.wav.
    const auto r = runTool (s, { "a.wav", "other/a.wav", "-o", "clash" });
    EXPECT_NE (r.code, 0);
    EXPECT_NE (r.err.find ("would both be written to"), std::string::npos) << r.err;
    // Not even the output folder may be created for a refused batch.
    EXPECT_FALSE (s["clash"].exists());
}

TEST_F (RenderTool, StateSavedByTheToolLoadsIntoThePluginAndBack)
{
    // The same settings as options below, in plain units. bypass and delta have no option there
    // and are listed at 0 to check that the saved state leaves them off.
    const std::pair<const char*, float> values[] = { { "mode", 4 },     { "amount", 63 },  { "thrack", -27 },
                                                     { "air", 1 },      { "inGain", 4.7f }, { "outGain", -11.2f },
                                                     { "gainMatch", 1 }, { "bypass", 0 },  { "delta", 0 } };
    const std::vector<juce::String> options { "--mode", "vox2", "--amount", "63", "--thrack", "-27", "--air",
                                              "--in-gain", "4.7", "--out-gain", "-11.2", "--gain-match" };
    auto args = options;
    args.insert (args.end(), { "--save-state", "preset.state" });
    ASSERT_EQ (runTool (s, args).code, 0); // no input needed just to save a state

    juce::MemoryBlock block;
    ASSERT_TRUE (s["preset.state"].loadFileAsData (block));
    // The expected values pass through a processor as well, so both sides get the parameters' own
    // rounding and can be compared exactly.
    ThrackAudioProcessor loaded, expected;
    loaded.setStateInformation (block.getData(), (int) block.getSize());
    for (auto [id, v] : values)
        host::setPlain (expected, id, v);
    for (auto [id, v] : values)
        EXPECT_EQ (loaded.parameters.getParameter (id)->getValue(), expected.parameters.getParameter (id)->getValue()) << id;

    // Options given with --state override it, the rest stays.
    ASSERT_EQ (runTool (s, { "--state", "preset.state", "--amount", "10", "--air=off", "--save-state", "second.state" }).code, 0);
    block.reset(); // loadFileAsData appends
    ASSERT_TRUE (s["second.state"].loadFileAsData (block));
    ThrackAudioProcessor second;
    second.setStateInformation (block.getData(), (int) block.getSize());
    // Raw values are in plain units, so 10 means 10 %, whereas getValue above gives the normalised
    // 0 to 1.
    EXPECT_EQ (second.parameters.getRawParameterValue ("amount")->load(), 10.0f);
    EXPECT_EQ (second.parameters.getRawParameterValue ("air")->load(), 0.0f);
    EXPECT_EQ (second.parameters.getRawParameterValue ("mode")->load(), 4.0f);
    // Compared with the first state rather than with -11.2, since the parameter may hold a
    // slightly rounded value.
    EXPECT_EQ (second.parameters.getRawParameterValue ("outGain")->load(), loaded.parameters.getRawParameterValue ("outGain")->load());

    // Rendering with the state equals rendering with the options.
    writeAudio (s["in.wav"], drums (2, 20000, 48000.0), 48000.0, 24);
    ASSERT_EQ (runTool (s, { "in.wav", "-o", "from-state.wav", "--float", "--state", "preset.state" }).code, 0);
    // Starts again from options, because args still carries --save-state from the first run.
    args = options;
    args.insert (args.begin(), { "in.wav", "-o", "from-options.wav", "--float" });
    ASSERT_EQ (runTool (s, args).code, 0);
    EXPECT_TRUE (identical (readAudio (s["from-state.wav"]).samples, readAudio (s["from-options.wav"]).samples));
}

TEST_F (RenderTool, DemoReportsTheChangeAndNothingIsWrittenOutsideTheOutput)
{
    // A home of its own: the tool reads the shared preferences but must never create them.
    const auto home = s.root.getChildFile ("home");
    // Lies in root, beside the work folder, so it does not disturb the listings.
    home.createDirectory();
    // Both variables are set so that neither way of finding the preferences leads to the real
    // home. The paths are quoted here because runTool pastes env unquoted.
    const auto env = "HOME=" + juce::String (quote (home.getFullPathName())) + " XDG_CONFIG_HOME="
                     + juce::String (quote (home.getChildFile (".config").getFullPathName()));

    const auto r = runTool (s, { "--demo", "-o", "demo.wav" }, env);
    ASSERT_EQ (r.code, 0) << r.err;
    // 120 samples at 48 kHz are 2.50 ms.
    for (const char* expected : { "latency: 120 samples (2.50 ms), compensated", "before", "after", "change", "demo.wav" })
        EXPECT_NE (r.out.find (expected), std::string::npos) << expected << " in\n" << r.out;
    const auto demo = readAudio (s["demo.wav"]);
    EXPECT_EQ (demo.rate, 48000.0);
    EXPECT_EQ (demo.bits, 24);
    EXPECT_EQ (demo.samples.getNumChannels(), 2);
    EXPECT_EQ (demo.samples.getNumSamples(), 8 * 48000);
    // Guards against a file of the right shape that holds only silence.
    EXPECT_GT (demo.samples.getMagnitude (0, demo.samples.getNumSamples()), 0.1f);

    // Without -o the demo only reports.
    const auto listing = s.listing();
    EXPECT_EQ (runTool (s, { "--demo" }, env).code, 0);
    EXPECT_EQ (s.listing(), listing);

    writeAudio (s["in.wav"], drums (2, 4800, 48000.0), 48000.0, 24);
    EXPECT_EQ (runTool (s, { "in.wav", "-o", "out.wav", "--save-state", "x.state" }, env).code, 0);
    // Covers all three runs above. Folders count as well, so even an empty .config would fail.
    EXPECT_EQ (home.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), 0)
        << home.findChildFiles (juce::File::findFilesAndDirectories, true, "*")[0].getFullPathName();
}

TEST_F (RenderTool, EveryFormatRendersLikeTheWavRender)
{
    // One short stereo drum signal; the 24-bit WAV render is the reference. Each format is read
    // (an input of that format rendered to the same format, which the tool keeps by default) and
    // written (the WAV input rendered to that format). Lossless: the very samples of the WAV render.
    // Lossy: within `toleranceDb` of it below 2 kHz (difference level relative to the signal; above
    // that a codec keeps the sound of noise, not its wave), and lined up
    // with it to the sample: libsndfile 1.2 removes the encoders' delay and padding itself (the
    // MP3 encoder's LAME header read back by the decoder; Opus's pre-skip and end granule), so the
    // tool has nothing to compensate, and this checks that it stays so.
    // Hits of noise and a falling low tone: broadband, so any shift of the output shows at once.
    const double fs = 48000.0;
    juce::AudioBuffer<float> signal (2, 24000 + 37);
    juce::Random rng (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const int t = (i + 1777 * c) % 5000;
            const double decay = std::exp (-t / (0.03 * fs));
            const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * 90.0 * t / fs * (1.0 + 2.0 * decay));
            signal.setSample (c, i, (float) (decay * (0.25 * (rng.nextFloat() * 2.0f - 1.0f) + 0.3 * tone)));
        }
    writeAudio (s["in.wav"], signal, fs, 24);
    const std::vector<juce::String> settings { "--thrack", "60", "--amount", "40" };
    auto render = [&] (std::vector<juce::String> args) {
        args.insert (args.end(), settings.begin(), settings.end());
        const auto r = runTool (s, args);
        EXPECT_EQ (r.code, 0) << r.err;
        EXPECT_EQ (r.err, "");
    };
    render ({ "in.wav", "-o", "ref.wav" });
    const auto reference = readSf (s["ref.wav"]).samples;
    ASSERT_EQ (reference.getNumSamples(), signal.getNumSamples());

    struct Case
    {
        const char* ext;
        int format;         // as the input is written, and as the output must come out
        double toleranceDb; // 0: exact; else the most the band below 2 kHz may differ, in dB
        double twoPassesDb; // the same for the lossy input rendered to its own format (two encodings)
    };
    const Case cases[] = {
        { "aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0.0, 0.0 },
        { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.0, 0.0 },
        { "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 0.0, 0.0 },
        { "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 0.0, 0.0 },
        { "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 0.0, 0.0 },
        // At the default qualities these measure about -31/-24 dB (Vorbis), -32/-25 dB (MP3) and
        // -23/-18 dB (Opus, whose coding keeps band energies more than the wave).
        { "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -26.0, -20.0 },
        { "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, -19.0, -14.0 },
        { "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, -26.0, -20.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ext);
        const juce::String ext (c.ext);
        writeSf (s["in." + ext], signal, fs, c.format);
        render ({ "in.wav", "-o", "written." + ext });
        render ({ "in." + ext, "-o", "read." + ext });

        for (const auto* name : { "written.", "read." })
        {
            SCOPED_TRACE (name);
            const auto out = readSf (s[name + ext]);
            ASSERT_TRUE (out.ok);
            EXPECT_EQ (out.info.format, c.format) << "format and sample format kept";
            EXPECT_EQ (out.info.samplerate, (int) fs);
            ASSERT_EQ (out.info.channels, 2);
            ASSERT_EQ (out.samples.getNumSamples(), reference.getNumSamples()) << "the input's length";
            if (c.toleranceDb == 0.0)
                EXPECT_TRUE (identical (out.samples, reference));
            else
            {
                EXPECT_EQ (bestLag (reference, out.samples, 200), 0);
                const auto db = differenceDb (lowBand (reference, fs), lowBand (out.samples, fs));
                EXPECT_LT (db, juce::String (name) == "read." ? c.twoPassesDb : c.toleranceDb);
            }
        }
    }

    // A lossy input can be rendered to a lossless file, and the bit depth is the input's when the
    // format keeps it: a 16-bit FLAC stays 16-bit, unless --bits says otherwise.
    writeSf (s["in16.flac"], signal, fs, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    render ({ "in16.flac", "-o", "out16.flac" });
    render ({ "in16.flac", "-o", "out24.flac", "--bits", "24" });
    render ({ "in.mp3", "-o", "from-mp3.flac" });
    EXPECT_EQ (readSf (s["out16.flac"]).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ (readSf (s["out24.flac"]).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ (readSf (s["from-mp3.flac"]).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    // Text tags go with the audio, also into another format.
    auto titleOf = [] (const juce::File& f) {
        SF_INFO info {};
        SNDFILE* file = sf_open (f.getFullPathName().toRawUTF8(), SFM_READ, &info);
        const char* t = file != nullptr ? sf_get_string (file, SF_STR_TITLE) : nullptr;
        const std::string title = t != nullptr ? t : "";
        if (file != nullptr)
            sf_close (file);
        return title;
    };
    writeSf (s["titled.flac"], signal, fs, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "Kick \xc3\xa0 l'ancienne");
    render ({ "titled.flac", "-o", "titled-out.flac" });
    render ({ "titled.flac", "-o", "titled-out.ogg" });
    EXPECT_EQ (titleOf (s["titled-out.flac"]), "Kick \xc3\xa0 l'ancienne");
    EXPECT_EQ (titleOf (s["titled-out.ogg"]), "Kick \xc3\xa0 l'ancienne");

    // --quality reaches the encoder: a lower quality makes a smaller file.
    render ({ "in.wav", "-o", "low.mp3", "--quality", "2" });
    render ({ "in.wav", "-o", "low.ogg", "--quality", "2" });
    EXPECT_LT (s["low.mp3"].getSize(), s["written.mp3"].getSize());
    EXPECT_LT (s["low.ogg"].getSize(), s["written.ogg"].getSize());
}

TEST_F (RenderTool, DamagedOrTruncatedFilesAreRefusedByName)
{
    // Cut off at 60 % of their bytes, or (for the formats whose frames carry checksums) with bytes
    // overwritten in the middle. The PCM formats hold no checksum, so damage inside their samples
    // cannot be told from sound, and an MP3 decoder covers a broken frame as players do; a file of
    // those cut short is caught.
    const double fs = 48000.0;
    const auto signal = drums (2, 48000, fs);
    struct Case
    {
        const char* name;
        int format;
        bool checksummed;
    };
    const Case cases[] = {
        { "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false },
        { "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false },
        { "a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, false },
        { "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, false },
        { "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, false },
        { "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true },
        { "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true },
        { "a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true },
        { "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto good = s[juce::String ("good-") + c.name];
        writeSf (good, signal, fs, c.format);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (good.loadFileAsData (bytes));

        std::vector<juce::File> broken;
        const auto cut = s[juce::String ("cut-") + c.name];
        cut.replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10);
        broken.push_back (cut);
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        {
            // A decoder finds its way to the first frame it can decode past anything, and plays
            // what follows; no frame where the audio must begin is damage.
            auto garbage = bytes;
            for (size_t i = 0; i < 64; ++i)
                static_cast<std::uint8_t*> (garbage.getData())[i] = (std::uint8_t) (i * 37 + 11);
            const auto damaged = s[juce::String ("garbage-") + c.name];
            damaged.replaceWithData (garbage.getData(), garbage.getSize());
            broken.push_back (damaged);
        }
        if (c.checksummed)
        {
            auto damagedBytes = bytes;
            for (size_t i = 0; i < 64; ++i)
                static_cast<char*> (damagedBytes.getData())[bytes.getSize() / 2 + i] ^= 0x5a;
            const auto damaged = s[juce::String ("damaged-") + c.name];
            damaged.replaceWithData (damagedBytes.getData(), damagedBytes.getSize());
            broken.push_back (damaged);
        }
        // The intact file renders.
        ASSERT_EQ (runTool (s, { good.getFileName(), "-o", "out" + good.getFileExtension() }).code, 0);
        s["out" + good.getFileExtension()].deleteFile();

        for (const auto& file : broken)
        {
            SCOPED_TRACE (file.getFileName());
            const auto before = s.listing();
            const auto r = runTool (s, { file.getFileName(), "-o", "out" + file.getFileExtension() });
            EXPECT_EQ (r.code, 1);
            const auto lastLine = juce::StringArray::fromLines (juce::String (r.err).trimEnd()).strings.getLast();
            EXPECT_TRUE (lastLine.startsWith ("tarnel-render: " + file.getFullPathName() + ": ")) << r.err;
            EXPECT_TRUE (lastLine.contains ("truncated")) << r.err;
            EXPECT_EQ (s.listing(), before) << "no output, no temporary file";
        }
    }
}

TEST_F (RenderTool, BatchOnSeveralCoresWritesTheSameBytesAsOneByOne)
{
    // Files of several formats, lengths and rates; rendered one at a time and three at a time.
    std::vector<juce::String> inputs;
    const int formats[] = { SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                            SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_OGG | SF_FORMAT_OPUS, SF_FORMAT_RF64 | SF_FORMAT_PCM_24 };
    const char* extensions[] = { "wav", "flac", "ogg", "mp3", "opus", "rf64" };
    for (int i = 0; i < 10; ++i)
    {
        const double fs = i % 6 == 4 || i % 2 == 0 ? 48000.0 : 44100.0;
        const auto name = "hit" + juce::String (i) + "." + extensions[i % 6];
        writeSf (s[name], drums (1 + i % 2, 3000 + 1500 * i, fs), fs, formats[i % 6]);
        inputs.push_back (name);
    }
    auto run = [&] (const juce::String& folder, const juce::String& jobs) {
        auto args = inputs;
        args.insert (args.end(), { "-o", folder, "-j", jobs, "--thrack", "80", "--mode", "snare" });
        const auto r = runTool (s, args);
        EXPECT_EQ (r.code, 0) << r.err;
    };
    run ("one", "1");
    run ("three", "3");
    run ("three-again", "3");
    for (const auto& name : inputs)
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock one, three, again;
        ASSERT_TRUE (s["one/" + name].loadFileAsData (one));
        ASSERT_TRUE (s["three/" + name].loadFileAsData (three));
        ASSERT_TRUE (s["three-again/" + name].loadFileAsData (again));
        EXPECT_TRUE (one == three);
        EXPECT_TRUE (three == again);
        EXPECT_EQ (readSf (s["one/" + name]).info.format, readSf (s[name]).info.format) << "each keeps its format";
    }
    EXPECT_EQ (s["three"].getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 10);
    EXPECT_EQ (s["three"].getNumberOfChildFiles (juce::File::findFiles, "*"), 10) << "no temporary file left";

    // --format converts a whole batch; names take its extension.
    auto args = inputs;
    args.insert (args.end(), { "-o", "as-flac", "--format", "flac", "--bits", "16" });
    ASSERT_EQ (runTool (s, args).code, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (readSf (s["as-flac/hit" + juce::String (i) + ".flac"]).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

namespace
{
// MPEG-1 Layer III frames, walked from the first: each frame holds 1152 samples per channel.
int mp3Frames (const juce::MemoryBlock& bytes)
{
    static constexpr int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static constexpr int rates[] = { 44100, 48000, 32000 };
    const auto* b = static_cast<const std::uint8_t*> (bytes.getData());
    size_t at = 0;
    int frames = 0;
    while (at + 4 <= bytes.getSize() && b[at] == 0xff && (b[at + 1] & 0xfe) == 0xfa)
    {
        const int rate = (b[at + 2] >> 4) & 15, freq = (b[at + 2] >> 2) & 3;
        if (rate == 0 || rate == 15 || freq == 3)
            break;
        at += (size_t) (144 * kbps[rate] * 1000 / rates[freq] + ((b[at + 2] >> 1) & 1));
        ++frames;
    }
    return frames;
}

// Patches a little-endian 32-bit field.
void poke32 (juce::MemoryBlock& bytes, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        static_cast<std::uint8_t*> (bytes.getData())[at + (size_t) i] = (std::uint8_t) (v >> (8 * i));
}
} // namespace

// Files whose header does not give the length of their audio (or only an estimate of it) are read
// to their real end, and the output is exactly as long as what is there:
// - an MP3 of varying bit rate without a count of its frames: the decoder's estimate, taken from
//   the first frame's bit rate, cut a file with a loud start to a fraction of its length;
// - a FLAC file from a streaming encoder, 0 in its header's count of samples;
// - a WAV file written as a stream, 0 in its header's data size, read as such with a warning.
TEST_F (RenderTool, FilesThatDoNotGiveTheirLengthAreReadToTheirEnd)
{
    const double fs = 48000.0;
    // A loud second, then nine quiet ones: the first frames take the highest bit rates.
    juce::AudioBuffer<float> loudStart (1, 10 * 48000);
    juce::Random noise (3);
    for (int i = 0; i < loudStart.getNumSamples(); ++i)
        loudStart.setSample (0, i, i < 48000 ? noise.nextFloat() * 1.6f - 0.8f : 0.01f * std::sin (0.01f * (float) i));

    // The MP3 as encoded has a frame counting the others (a Xing header); without that frame the
    // decoder can only estimate. What remains is all the audio there is.
    writeSf (s["counted.mp3"], loudStart, fs, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    juce::MemoryBlock mp3;
    ASSERT_TRUE (s["counted.mp3"].loadFileAsData (mp3));
    const int withCount = mp3Frames (mp3);
    const auto* b = static_cast<const std::uint8_t*> (mp3.getData());
    static constexpr int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    const size_t first = (size_t) (144 * kbps[(b[2] >> 4) & 15] * 1000 / 48000 + ((b[2] >> 1) & 1));
    s["uncounted.mp3"].replaceWithData (b + first, mp3.getSize() - first);
    const juce::int64 uncountedLength = (juce::int64) (withCount - 1) * 1152;
    {
        SF_INFO info {};
        SNDFILE* f = sf_open (s["uncounted.mp3"].getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (f, nullptr);
        sf_close (f);
        EXPECT_LT (info.frames, uncountedLength / 2) << "the fixture no longer shows the estimate's error";
    }

    // FLAC with its count of samples set to 0 (36 bits of STREAMINFO, bytes 21 to 25).
    writeSf (s["known.flac"], loudStart, fs, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    juce::MemoryBlock flac;
    ASSERT_TRUE (s["known.flac"].loadFileAsData (flac));
    auto* f8 = static_cast<std::uint8_t*> (flac.getData());
    ASSERT_EQ (std::memcmp (f8, "fLaC", 4), 0);
    f8[21] &= 0xf0;
    f8[22] = f8[23] = f8[24] = f8[25] = 0;
    s["unknown.flac"].replaceWithData (flac.getData(), flac.getSize());

    // WAV with a data size of 0 (and, as a stream writer leaves it, a RIFF size to match).
    const auto wavSignal = drums (2, 9000, fs);
    writeAudio (s["known.wav"], wavSignal, fs, 24);
    juce::MemoryBlock wav;
    ASSERT_TRUE (s["known.wav"].loadFileAsData (wav));
    const auto* w8 = static_cast<const char*> (wav.getData());
    size_t data = 12;
    while (data + 8 < wav.getSize() && std::memcmp (w8 + data, "data", 4) != 0)
        data += 8 + (size_t) (std::uint8_t) w8[data + 4] + ((size_t) (std::uint8_t) w8[data + 5] << 8);
    ASSERT_LT (data + 8, wav.getSize());
    poke32 (wav, data + 4, 0);
    poke32 (wav, 4, (std::uint32_t) data);
    s["streamed.wav"].replaceWithData (wav.getData(), wav.getSize());

    struct Case
    {
        const char* input;
        const char* twin; // the same audio with its length given, or nullptr
        juce::int64 length;
        const char* warning;
    };
    const Case cases[] = {
        { "uncounted.mp3", nullptr, uncountedLength, nullptr },
        { "unknown.flac", "known.flac", loudStart.getNumSamples(), nullptr },
        { "streamed.wav", "known.wav", wavSignal.getNumSamples(), "read as a streamed WAV, to the end of the file: 9000 samples" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        const auto r = runTool (s, { c.input, "-o", "out.wav", "--thrack", "40", "--float" });
        ASSERT_EQ (r.code, 0) << r.err;
        if (c.warning != nullptr)
            EXPECT_NE (r.err.find (c.warning), std::string::npos) << r.err;
        else
            EXPECT_EQ (r.err, "");
        const auto out = readAudio (s["out.wav"]);
        EXPECT_EQ (out.samples.getNumSamples(), c.length);
        if (c.twin != nullptr)
        {
            ASSERT_EQ (runTool (s, { c.twin, "-o", "twin.wav", "--thrack", "40", "--float" }).code, 0);
            EXPECT_TRUE (identical (out.samples, readAudio (s["twin.wav"]).samples));
        }
    }
    // The MP3 as encoded keeps its exact length.
    ASSERT_EQ (runTool (s, { "counted.mp3", "-o", "out.wav" }).code, 0);
    EXPECT_EQ (readAudio (s["out.wav"]).samples.getNumSamples(), loudStart.getNumSamples());
}

// An output that is a symbolic link is written to the file it points at (in that file's folder,
// and the link stays); a read-only one only with --force; a name of 255 bytes, the most a folder
// takes, works; temporary files that killed runs left are removed by the next run into their
// folder, those of running processes are not.
TEST_F (RenderTool, OutputsGoWhereTheyPointAndKilledRunsLeaveNothingForLong)
{
    writeAudio (s["in.wav"], drums (1, 4800, 48000.0), 48000.0, 24);
    s["takes"].createDirectory();
    s["takes/mix.wav"].replaceWithText ("last take");
    ASSERT_EQ (::symlink ("takes/mix.wav", s["current.wav"].getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("takes/new.wav", s["dangling.wav"].getFullPathName().toRawUTF8()), 0);

    // A process that has ended, and one that runs (this one).
    pid_t gone = 0;
    const char* trueArgv[] = { "true", nullptr };
    ASSERT_EQ (::posix_spawnp (&gone, "true", nullptr, nullptr, const_cast<char* const*> (trueArgv), environ), 0);
    ::waitpid (gone, nullptr, 0);
    const auto stale = ".mix.wav.tarnel-" + juce::String ((int) gone) + "-1.part";
    const auto live = ".mix.wav.tarnel-" + juce::String ((int) ::getpid()) + "-1.part";
    s["takes/" + stale].replaceWithText ("left by a killed run");
    s["takes/" + live].replaceWithText ("being written by a run");
    s["takes/.notes.part"].replaceWithText ("not ours");

    for (const char* out : { "current.wav", "dangling.wav" })
    {
        SCOPED_TRACE (out);
        const auto r = runTool (s, { "in.wav", "-o", out });
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_TRUE (s[out].isSymbolicLink());
    }
    EXPECT_EQ (readAudio (s["takes/mix.wav"]).samples.getNumSamples(), 4800);
    EXPECT_EQ (readAudio (s["takes/new.wav"]).samples.getNumSamples(), 4800);
    EXPECT_FALSE (s["takes/" + stale].exists());
    EXPECT_TRUE (s["takes/" + live].exists());
    EXPECT_TRUE (s["takes/.notes.part"].exists());
    EXPECT_EQ (s["takes"].getNumberOfChildFiles (juce::File::findFiles), 4);

    // Read-only, also through a link: kept unless --force.
    ::chmod (s["takes/mix.wav"].getFullPathName().toRawUTF8(), 0444);
    const auto before = s["takes/mix.wav"].getSize();
    auto r = runTool (s, { "in.wav", "-o", "current.wav", "--thrack", "50" });
    EXPECT_EQ (r.code, 1);
    EXPECT_NE (r.err.find ("is read-only; it is kept (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_EQ (s["takes/mix.wav"].getSize(), before);
    r = runTool (s, { "in.wav", "-o", "current.wav", "--thrack", "50", "--force" });
    EXPECT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (s["current.wav"].isSymbolicLink());

    // The longest names a folder takes, in one-byte and in two-byte characters.
    for (const auto& name : { juce::String::repeatedString ("a", 251) + ".wav", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa4"), 125) + "x.wav" })
    {
        ASSERT_EQ (name.getNumBytesAsUTF8(), 255u);
        r = runTool (s, { "in.wav", "-o", name });
        EXPECT_EQ (r.code, 0) << r.err;
        EXPECT_TRUE (s[name].existsAsFile());
    }
}

// Under nohup (SIGHUP ignored when the tool starts) a hang-up does not stop the render.
TEST_F (RenderTool, AHangUpIgnoredAtTheStartStaysIgnored)
{
    writeAudio (s["long.wav"], drums (1, 10 * 48000, 48000.0), 48000.0, 24);
    const std::string tool = TARNEL_RENDER_TOOL, in = s["long.wav"].getFullPathName().toStdString(),
                      out = s["out.wav"].getFullPathName().toStdString();
    std::vector<const char*> argv { tool.c_str(), in.c_str(), "-o", out.c_str(), "--block", "1", nullptr };

    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGHUP, &ignore, &previous); // inherited by the tool, as nohup leaves it
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, tool.c_str(), nullptr, nullptr, const_cast<char* const*> (argv.data()), environ);
    ::sigaction (SIGHUP, &previous, nullptr);
    ASSERT_EQ (spawned, 0);

    int status = 0;
    if (waitForTemporaryFiles (s.work, 1, pid, status))
    {
        ::kill (pid, SIGHUP);
        ::waitpid (pid, &status, 0);
    }
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "stopped by the hang-up";
    EXPECT_EQ (readAudio (s["out.wav"]).samples.getNumSamples(), 10 * 48000);
}

// A write that fails says why (here the file size limit stands in for a full disk: the same
// failed write, another cause); a batch that stops says what it wrote and what it did not render.
TEST_F (RenderTool, FailuresNameTheirCauseAndABatchWhatItLeft)
{
    writeAudio (s["a.wav"], drums (2, 48000, 48000.0), 48000.0, 24);
    auto r = runTool (s, { "a.wav", "-o", "big.wav" }, "trap '' XFSZ; ulimit -f 64;");
    EXPECT_EQ (r.code, 1);
    EXPECT_NE (r.err.find ("cannot write " + s["big.wav"].getFullPathName().toStdString() + ": File too large"), std::string::npos) << r.err;
    EXPECT_FALSE (s["big.wav"].exists());

    // The second of three is damaged inside its frames, which shows only while it is decoded.
    writeSf (s["b.flac"], drums (2, 48000, 48000.0), 48000.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (s["b.flac"].loadFileAsData (bytes));
    for (size_t i = 0; i < 64; ++i)
        static_cast<char*> (bytes.getData())[bytes.getSize() / 2 + i] ^= 0x5a;
    s["b.flac"].replaceWithData (bytes.getData(), bytes.getSize());
    writeAudio (s["c.wav"], drums (1, 4800, 48000.0), 48000.0, 24);
    r = runTool (s, { "a.wav", "b.flac", "c.wav", "-o", "batch", "-j", "1" });
    EXPECT_EQ (r.code, 1);
    const auto lines = juce::StringArray::fromLines (juce::String (r.err).trimEnd());
    ASSERT_EQ (lines.size(), 2) << r.err;
    EXPECT_TRUE (lines[0].startsWith ("tarnel-render: " + s["b.flac"].getFullPathName() + ": is damaged or truncated")) << r.err;
    EXPECT_EQ (lines[1], "tarnel-render: the batch stopped: 1 of 3 files written (" + s["batch/a.wav"].getFullPathName() + "); not rendered: "
                             + s["b.flac"].getFullPathName() + ", " + s["c.wav"].getFullPathName());
    EXPECT_TRUE (s["batch/a.wav"].existsAsFile());
    EXPECT_EQ (s["batch"].getNumberOfChildFiles (juce::File::findFiles), 1);
}
