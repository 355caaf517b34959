#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "SndFile.h"
#include "plugin/PluginProcessor.h"

// The offline render path of tarnel-render: sets up a processor the way a host does, streams audio
// through it block by block, and writes files so that a failed run never leaves a broken one.

namespace render
{
// What every processor of one run is set to: a loaded state block first, then the values given
// on the command line (plain values, by parameter ID), then the block size the host would use.
struct Settings
{
    juce::MemoryBlock state;
    std::vector<std::pair<juce::String, float>> values;
    int blockSize = 512;
    bool raw = false;      // keep the plug-in's own delay instead of compensating it
    bool floatOut = false; // 32-bit float output instead of 24-bit PCM
    int bits = 0;          // integer sample size of the output; 0: the default for its format
    double quality = -1.0; // 0 to 10 for the lossy formats; < 0: the format's default
};

// Creates a processor, applies the settings, selects a mono or stereo layout and prepares it for
// the rate and block size, in the order a host does. Returns nullptr with `error` set on failure.
std::unique_ptr<ThrackAudioProcessor> makeProcessor (const Settings& settings, int channels, double sampleRate,
                                                     juce::String& error);

// Applies a state block and a list of plain values to a processor (no preparation).
void applySettings (ThrackAudioProcessor& processor, const Settings& settings);

// Reads `count` input samples at `position` into the start of `buffer`; false on a read error.
using ReadFn = std::function<bool (juce::AudioBuffer<float>& buffer, juce::int64 position, int count)>;
// Takes `count` finished samples from `buffer` starting at `start`; false on a write error.
using WriteFn = std::function<bool (const juce::AudioBuffer<float>& buffer, int start, int count)>;
// Told the finished fraction (0..1) after every block.
using ProgressFn = std::function<void (double fraction)>;

// Streams `length` samples through the prepared processor in blocks of `blockSize`. The output has
// the input's length; unless `raw`, the first getLatencySamples() samples of the processor's output
// are dropped and the look-ahead is flushed with silence after the input, so the output lines up
// with the input sample for sample. Every block handed to the processor has `blockSize` samples
// (the last input block is padded with silence), as a host's transport would deliver them.
bool renderStream (juce::AudioProcessor& processor, int channels, juce::int64 length, int blockSize, bool raw,
                   const ReadFn& read, const WriteFn& write, const ProgressFn& progress = {});

// ---- files ------------------------------------------------------------------------------------

// A file written under a temporary name in its destination folder and renamed over the target only
// by commit(), so a failed or interrupted run leaves the target as it was. A target that is a
// symbolic link is followed: the file it points at is replaced, in its own folder, and the link
// stays. Temporary files left behind by runs killed outright are removed from that folder first. Until then an interrupt
// (SIGINT, SIGTERM, SIGHUP) removes the temporary file, whichever thread writes it. The file stays
// open for writing (descriptor()) and is never opened again by name while it is being written.
class AtomicFile
{
public:
    explicit AtomicFile (const juce::File& target);
    ~AtomicFile();

    const juce::File& temporary() const { return temp; }
    int descriptor() const { return fd; }
    // Why the temporary file could not be created (empty when it was).
    const juce::String& failure() const { return why; }
    // Makes the temporary file durable and renames it onto the target.
    bool commit (juce::String& error);

private:
    juce::File target, temp;
    juce::String why;
    int fd = -1, slot = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFile)
};

// Installs the interrupt handlers that remove the pending temporary files. Called on the main
// thread, before any other thread of the tool starts: a signal that lands on another thread is
// handed on to it.
void installInterruptCleanup();

// The most files written at once (and so the most rendering threads).
constexpr int maxFilesInFlight = 32;

// Writes `data` to `target` through an AtomicFile.
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error);

// The framework's formats the tool reads and writes: WAV and AIFF (the others go through libsndfile).
juce::AudioFormatManager& formats();

// False with `error` ("no such file", "is a pipe (FIFO), not a file"...) unless `file` is a
// regular file (or a link to one); nothing is opened.
bool isRegularFile (const juce::File& file, juce::String& error);

// Whether an output may be written: nothing is there yet, or a regular file (through links) that
// is not read-only (with `force`, read-only too). False with a one-line `error` (naming the file)
// for a folder, a pipe or a device, or a read-only file.
bool checkReplaceable (const juce::File& output, bool force, juce::String& error);

// Opens an input file, checking that it exists, can be read, is an audio file of a known format
// that is whole, has one or two channels and holds audio. On failure returns nullptr and sets
// `error` (without the file name). `encoding`, if given, learns how the file is stored.
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& error,
                                                    InputEncoding* encoding = nullptr);

// What `output` is written as for an input stored as `input` (nothing known about it for a
// generated signal) with `settings`: the format by the output's name, the sample format the
// options ask for, else the input's where that format holds it (WAV and AIFF: 24-bit). False
// with a one-line `error` when the format is unknown or cannot hold what is asked for.
bool chooseEncoding (const juce::File& output, const InputEncoding& input, double sampleRate, const Settings& settings,
                     Encoding& encoding, juce::String& error);

// Identity of a file on disk (device and inode), so that links and different spellings of one
// path are recognised as the same file.
bool sameFile (const juce::File& a, const juce::File& b);

struct FileResult
{
    int latency = 0;
    juce::int64 clipped = 0; // samples beyond full scale that integer output had to clip
    Encoding encoding;       // what the output was written as
};

// Renders one input file into `output` (its format by its name) through a fresh processor. Stops,
// writing nothing, once `cancel` (if given) turns true.
bool renderFile (const juce::File& input, const juce::File& output, const Settings& settings, FileResult& result,
                 juce::String& error, const ProgressFn& progress = {}, const std::atomic<bool>* cancel = nullptr);

// Writes a buffer to an audio file (its format by its name) through an AtomicFile.
bool writeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output, const Settings& settings,
                  juce::int64& clipped, juce::String& error);
} // namespace render
