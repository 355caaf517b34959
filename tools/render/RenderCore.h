#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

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
// by commit(), so a failed or interrupted run leaves the target as it was. Until then an interrupt
// (SIGINT, SIGTERM, SIGHUP) removes the temporary file.
class AtomicFile
{
public:
    explicit AtomicFile (const juce::File& target);
    ~AtomicFile();

    const juce::File& temporary() const { return temp; }
    // Why the temporary file could not be created (empty when it was).
    const juce::String& failure() const { return why; }
    // Makes the temporary file durable and renames it onto the target.
    bool commit (juce::String& error);

private:
    juce::File target, temp;
    juce::String why;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFile)
};

// Installs the interrupt handlers that remove a pending temporary file. Called on the thread that
// renders: a signal that lands on another thread is handed on to it.
void installInterruptCleanup();

// Writes `data` to `target` through an AtomicFile.
bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error);

// The formats the tool reads and writes: WAV and AIFF.
juce::AudioFormatManager& formats();

// The output format for a file name, by its extension (nullptr if neither WAV nor AIFF).
juce::AudioFormat* formatForOutput (const juce::File& file);

// Opens an input file, checking that it exists, can be read, is WAV or AIFF, has one or two
// channels and holds audio. On failure returns nullptr and sets `error` (without the file name).
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& error);

// Identity of a file on disk (device and inode), so that links and different spellings of one
// path are recognised as the same file.
bool sameFile (const juce::File& a, const juce::File& b);

struct FileResult
{
    int latency = 0;
    juce::int64 clipped = 0; // samples beyond full scale that 24-bit output had to clip
};

// Renders one input file into `output` (WAV or AIFF by its extension) through a fresh processor.
bool renderFile (const juce::File& input, const juce::File& output, const Settings& settings, FileResult& result,
                 juce::String& error, const ProgressFn& progress = {});

// Writes a buffer to a WAV or AIFF file (by the extension) through an AtomicFile.
bool writeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output, bool floatOut,
                  juce::int64& clipped, juce::String& error);
} // namespace render
