#pragma once

#include <memory>
#include <mutex>

#include <juce_audio_formats/juce_audio_formats.h>

// The file formats tarnel-render reads and writes beyond the framework's own WAV and AIFF: FLAC,
// Ogg Vorbis, Opus, MP3, W64, CAF and RF64, through libsndfile.

namespace render
{
// Held while the tool writes to stderr from a batch, and while libsndfile opens a file (during
// which the MP3 decoder's own warnings are kept off stderr).
std::mutex& consoleLock();

// An output container (and, for the lossy ones, its codec).
enum class Container
{
    wav,
    aiff,
    flac,
    ogg,
    opus,
    mp3,
    w64,
    caf,
    rf64
};

struct ContainerInfo
{
    Container container;
    const char* name;       // for messages: "FLAC", "Ogg Vorbis"
    const char* extensions; // ';'-separated, the first is the one new names get
    bool lossy;
    bool holdsFloat; // can store 32-bit float samples
    int maxBits;     // the largest integer sample size it stores (0 for the lossy ones)
};

const ContainerInfo& infoOf (Container c);
// By an output file's extension (nullptr if none matches).
const ContainerInfo* containerForFile (const juce::File& file);
// By a name as typed for --format: wav, aiff, flac, ogg (or vorbis), opus, mp3, w64, caf, rf64.
const ContainerInfo* containerForName (const juce::String& name);
// The list of names --format takes, for messages.
juce::String containerNames();

// How an input file is stored, as far as choosing the output's defaults goes.
struct InputEncoding
{
    const ContainerInfo* container = nullptr; // nullptr for a file of a format the tool cannot write
    int bits = 0;                             // integer sample size, 0 for float or lossy data
    bool isFloat = false;
    bool streamed = false; // a WAV file whose header gives no length: read to the end of the file
};
InputEncoding encodingOf (const juce::AudioFormatReader& reader);

// Opens `file` through libsndfile. On failure returns nullptr with `error` (without the file name);
// `recognised` tells whether libsndfile knew the format (so the file is damaged rather than foreign).
std::unique_ptr<juce::AudioFormatReader> openWithSndfile (const juce::File& file, bool& recognised, juce::String& error);

// The number of sample frames libsndfile finds in a file (which it limits to the bytes actually
// present), or -1 if it cannot open it. A WAV or AIFF header that promises more is a cut-off file.
// `container`, if given, learns the file's format as libsndfile tells it (RF64 from WAV, say).
juce::int64 framesPresent (const juce::File& file, const ContainerInfo** container = nullptr);

// Why the last read of a reader opened by openWithSndfile failed (empty for other readers).
juce::String readFailure (const juce::AudioFormatReader& reader);

// What an output is written as.
struct Encoding
{
    const ContainerInfo* container = nullptr;
    int bits = 24;       // integer sample size (lossless containers)
    bool isFloat = false; // 32-bit float samples
    double quality = -1.0; // 0 (smallest) to 10 (best) for the lossy codecs; < 0: the codec's default here

    juce::String describe() const; // "24-bit FLAC", "MP3 at quality 9"
};

// The quality the lossy codecs get when none is chosen.
double defaultQuality (Container c);

// Writes float blocks into an open file descriptor through libsndfile (the descriptor stays open).
class SndfileSink
{
public:
    // `metadata`: a libsndfile reader's text tags (title, artist...), written where the format has room.
    static std::unique_ptr<SndfileSink> open (int fd, const Encoding& encoding, double sampleRate, int channels,
                                              const juce::StringPairArray& metadata, juce::String& error);
    ~SndfileSink();

    bool write (const juce::AudioBuffer<float>& buffer, int start, int count);
    // Finishes the file (headers, last pages); false with `error` if that fails.
    bool finish (juce::String& error);
    // Why the last write failed ("No space left on device"), empty if it did not.
    juce::String lastError() const;

private:
    SndfileSink() = default;
    struct Handle;
    std::unique_ptr<Handle> handle;
};
} // namespace render
