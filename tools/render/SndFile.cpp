#include "SndFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <mpg123.h>
#include <ogg/ogg.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

namespace render
{
namespace
{
const ContainerInfo containers[] = {
    { Container::wav, "WAV", "wav;wave;bwf", false, true, 32 },
    { Container::aiff, "AIFF", "aif;aiff;aifc", false, false, 32 },
    { Container::flac, "FLAC", "flac", false, false, 24 },
    { Container::ogg, "Ogg Vorbis", "ogg;oga", true, false, 0 },
    { Container::opus, "Opus", "opus", true, false, 0 },
    { Container::mp3, "MP3", "mp3", true, false, 0 },
    { Container::w64, "W64", "w64", false, true, 32 },
    { Container::caf, "CAF", "caf", false, true, 32 },
    { Container::rf64, "RF64", "rf64", false, true, 32 },
};

// libsndfile keeps a little global state when files open and close (the last error, the seed of
// the Ogg stream numbers, the MP3 decoder's set-up), so that is done one file at a time.
std::mutex& openLock()
{
    return consoleLock();
}

// The MP3 decoder prints warnings of its own on stderr when it opens a file whose header is off
// (a cut-off file, say); the tool says what is wrong in one line of its own, so while a file is
// opened stderr goes nowhere. Only with openLock() held: the tool's other stderr output takes it too.
struct QuietStderr
{
    QuietStderr()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0)
            ::dup2 (null, STDERR_FILENO);
        if (null >= 0)
            ::close (null);
    }
    ~QuietStderr()
    {
        if (saved >= 0)
        {
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
        }
    }
    int saved = -1;
};

juce::String libraryError (const char* text)
{
    juce::String t (text);
    if (t.startsWith ("Error : "))
        t = t.substring (8);
    return t.trimCharactersAtEnd (".").trim().replace ("Supported file format but file is malformed", "malformed");
}

const ContainerInfo* containerForMajor (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: return &infoOf (Container::wav);
        case SF_FORMAT_AIFF: return &infoOf (Container::aiff);
        case SF_FORMAT_FLAC: return &infoOf (Container::flac);
        case SF_FORMAT_OGG: return &infoOf ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? Container::opus : Container::ogg);
        case SF_FORMAT_MPEG: return &infoOf (Container::mp3);
        case SF_FORMAT_W64: return &infoOf (Container::w64);
        case SF_FORMAT_CAF: return &infoOf (Container::caf);
        case SF_FORMAT_RF64: return &infoOf (Container::rf64);
        default: return nullptr;
    }
}

// Integer sample sizes of the plain PCM encodings (0 for anything else).
int pcmBits (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

bool isFloatSubtype (int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// The text tags (title, artist and so on) carried from an input to its output, whatever the two
// formats; stored in a reader's metadata under these keys.
struct Tag
{
    int id;
    const char* key;
};
const Tag tags[] = {
    { SF_STR_TITLE, "sndfile:title" },     { SF_STR_ARTIST, "sndfile:artist" },   { SF_STR_ALBUM, "sndfile:album" },
    { SF_STR_TRACKNUMBER, "sndfile:track" }, { SF_STR_DATE, "sndfile:date" },     { SF_STR_GENRE, "sndfile:genre" },
    { SF_STR_COMMENT, "sndfile:comment" }, { SF_STR_COPYRIGHT, "sndfile:copyright" },
};

class SndfileReader : public juce::AudioFormatReader
{
public:
    SndfileReader (SNDFILE* f, const SF_INFO& info, const ContainerInfo* c)
        : juce::AudioFormatReader (nullptr, juce::String (c != nullptr ? c->name : "audio") + " file"),
          file (f), container (c), format (info.format), integer (pcmBits (info.format) > 0)
    {
        sampleRate = info.samplerate;
        numChannels = (unsigned int) info.channels;
        lengthInSamples = info.frames;
        bitsPerSample = (unsigned int) (integer ? pcmBits (info.format) : isFloatSubtype (info.format) ? 32 : 16);
        usesFloatingPointData = true; // readSamples hands out floats
        for (const auto& tag : tags)
            if (const char* value = sf_get_string (file, tag.id))
                metadataValues.set (tag.key, juce::String::fromUTF8 (value));
    }

    ~SndfileReader() override
    {
        std::lock_guard<std::mutex> lock (openLock());
        sf_close (file);
    }

    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 start, int num) override
    {
        const int channels = (int) numChannels;
        if (start != position)
        {
            if (sf_seek (file, start, SEEK_SET) != start)
            {
                failure = "cannot seek to sample " + juce::String (start);
                return false;
            }
            position = start;
        }
        bool ok = true;
        while (num > 0)
        {
            const int chunk = juce::jmin (num, 4096);
            sf_count_t got = 0;
            if (integer)
            {
                ints.resize ((size_t) (chunk * channels));
                got = sf_readf_int (file, ints.data(), chunk);
            }
            else
            {
                floats.resize ((size_t) (chunk * channels));
                got = sf_readf_float (file, floats.data(), chunk);
            }
            if (sf_error (file) != SF_ERR_NO_ERROR)
            {
                failure = libraryError (sf_strerror (file));
                ok = false;
            }
            else if (got < chunk)
            {
                failure = "it ends after " + juce::String (position + got) + " of " + juce::String (lengthInSamples) + " samples";
                ok = false;
            }
            got = juce::jmax<sf_count_t> (0, got);
            for (int c = 0; c < numDest; ++c)
            {
                if (dest[c] == nullptr)
                    continue;
                auto* d = reinterpret_cast<float*> (dest[c]) + startOffset;
                if (c >= channels)
                {
                    std::fill (d, d + chunk, 0.0f);
                    continue;
                }
                // Integers become floats as the framework's own readers make them (divided by 2^31
                // from the left-justified value), so a FLAC file renders as its WAV twin does.
                for (int i = 0; i < (int) got; ++i)
                    d[i] = integer ? (float) (ints[(size_t) (i * channels + c)] * (1.0 / (1.0 + (double) INT_MAX)))
                                   : floats[(size_t) (i * channels + c)];
                std::fill (d + got, d + chunk, 0.0f);
            }
            position += got;
            if (! ok)
                return false;
            num -= chunk;
            startOffset += chunk;
        }
        return true;
    }

    SNDFILE* file;
    const ContainerInfo* container;
    int format;
    bool integer;
    juce::int64 position = 0;
    juce::String failure;
    std::vector<int> ints;
    std::vector<float> floats;
};

// MP3 through libmpg123 itself, with the settings libsndfile gives it (gapless, float output), so
// the samples are libsndfile's: libsndfile stops reading at the length the decoder estimated from
// the first frame's bit rate, which for a file of varying bit rate without a count of its frames
// can be seconds short or long. `length` is what was decoded to the end.
class Mp3Reader : public SndfileReader
{
public:
    Mp3Reader (SNDFILE* f, const SF_INFO& info, mpg123_handle* decoder) : SndfileReader (f, info, &infoOf (Container::mp3)), mp3 (decoder) {}
    ~Mp3Reader() override
    {
        mpg123_close (mp3);
        mpg123_delete (mp3);
    }

    // A decoder set up as libsndfile sets up its own, open on `path`; nullptr with `error`.
    static mpg123_handle* openDecoder (const juce::String& path, int rate, int channels, juce::String& error)
    {
        static const int initialised = mpg123_init();
        juce::ignoreUnused (initialised);
        int code = MPG123_OK;
        mpg123_handle* h = mpg123_new (nullptr, &code);
        if (h == nullptr)
        {
            error = mpg123_plain_strerror (code);
            return nullptr;
        }
        mpg123_param (h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
        mpg123_param (h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
#if MPG123_API_VERSION >= 45
        mpg123_param (h, MPG123_ADD_FLAGS, MPG123_NO_FRANKENSTEIN, 0.0);
#endif
        mpg123_format_none (h);
        mpg123_format (h, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
        if (mpg123_open (h, path.toRawUTF8()) != MPG123_OK)
        {
            error = mpg123_strerror (h);
            mpg123_delete (h);
            return nullptr;
        }
        return h;
    }

    // Decodes to the end; the sample frames there were, or -1 with `error`.
    static juce::int64 decodedFrames (mpg123_handle* h, int channels, juce::String& error)
    {
        std::vector<float> buffer ((size_t) (4096 * channels));
        juce::int64 total = 0;
        for (;;)
        {
            size_t done = 0;
            const int code = mpg123_read (h, buffer.data(), buffer.size() * sizeof (float), &done);
            total += (juce::int64) (done / (sizeof (float) * (size_t) channels));
            if (code == MPG123_DONE)
                return total;
            if (code != MPG123_OK && code != MPG123_NEW_FORMAT)
            {
                error = mpg123_strerror (h);
                return -1;
            }
        }
    }

    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 start, int num) override
    {
        const int channels = (int) numChannels;
        if (start != position)
        {
            if (mpg123_seek (mp3, (off_t) start, SEEK_SET) != (off_t) start)
            {
                failure = "cannot seek to sample " + juce::String (start);
                return false;
            }
            position = start;
        }
        while (num > 0)
        {
            const int wanted = (int) juce::jlimit<juce::int64> (0, juce::jmin (num, 4096), lengthInSamples - position);
            int got = 0;
            floats.resize ((size_t) (juce::jmax (1, wanted) * channels));
            while (got < wanted)
            {
                size_t done = 0;
                const int code = mpg123_read (mp3, floats.data() + got * channels, (size_t) ((wanted - got) * channels) * sizeof (float), &done);
                got += (int) (done / (sizeof (float) * (size_t) channels));
                if (code == MPG123_DONE)
                    break;
                if (code != MPG123_OK && code != MPG123_NEW_FORMAT)
                {
                    failure = mpg123_strerror (mp3);
                    break;
                }
            }
            const int chunk = juce::jmin (num, 4096);
            for (int c = 0; c < numDest; ++c)
            {
                if (dest[c] == nullptr)
                    continue;
                auto* d = reinterpret_cast<float*> (dest[c]) + startOffset;
                for (int i = 0; i < got && c < channels; ++i)
                    d[i] = floats[(size_t) (i * channels + c)];
                std::fill (d + (c < channels ? got : 0), d + chunk, 0.0f);
            }
            position += got;
            if (got < chunk)
            {
                if (failure.isEmpty())
                    failure = "it ends after " + juce::String (position) + " of " + juce::String (lengthInSamples) + " samples";
                return false;
            }
            num -= chunk;
            startOffset += chunk;
        }
        return true;
    }

private:
    mpg123_handle* mp3;
};

int subtypeFor (const Encoding& e)
{
    const auto c = e.container->container;
    if (c == Container::ogg)
        return SF_FORMAT_VORBIS;
    if (c == Container::opus)
        return SF_FORMAT_OPUS;
    if (c == Container::mp3)
        return SF_FORMAT_MPEG_LAYER_III;
    if (e.isFloat)
        return SF_FORMAT_FLOAT;
    return e.bits == 16 ? SF_FORMAT_PCM_16 : e.bits == 32 ? SF_FORMAT_PCM_32 : SF_FORMAT_PCM_24;
}

int majorFor (Container c)
{
    switch (c)
    {
        case Container::wav: return SF_FORMAT_WAV;
        case Container::aiff: return SF_FORMAT_AIFF;
        case Container::flac: return SF_FORMAT_FLAC;
        case Container::ogg: case Container::opus: return SF_FORMAT_OGG;
        case Container::mp3: return SF_FORMAT_MPEG;
        case Container::w64: return SF_FORMAT_W64;
        case Container::caf: return SF_FORMAT_CAF;
        case Container::rf64: return SF_FORMAT_RF64;
    }
    return 0;
}

// The Ogg encoder numbers its stream at random; the finished file gets a fixed number instead, so
// that the same render gives the same bytes (whatever else runs, and however many files at once).
// Only the number and each page's checksum change.
bool fixOggSerial (int fd)
{
    constexpr unsigned char serial[4] = { 'V', 'A', 'T', 'n' };
    std::vector<unsigned char> page;
    off_t at = 0;
    for (;;)
    {
        unsigned char head[27 + 255];
        const auto n = ::pread (fd, head, 27, at);
        if (n == 0)
            return true;
        if (n != 27 || std::memcmp (head, "OggS", 4) != 0)
            return false;
        const int segments = head[26];
        if (::pread (fd, head + 27, (size_t) segments, at + 27) != segments)
            return false;
        long bodyLength = 0;
        for (int i = 0; i < segments; ++i)
            bodyLength += head[27 + i];
        const long headerLength = 27 + segments;
        page.resize ((size_t) (headerLength + bodyLength));
        if (::pread (fd, page.data(), page.size(), at) != (ssize_t) page.size())
            return false;
        std::memcpy (page.data() + 14, serial, 4);
        ogg_page og {};
        og.header = page.data();
        og.header_len = headerLength;
        og.body = page.data() + headerLength;
        og.body_len = bodyLength;
        ogg_page_checksum_set (&og);
        if (::pwrite (fd, page.data(), (size_t) headerLength, at) != headerLength)
            return false;
        at += (off_t) page.size();
    }
}
// libsndfile takes a W64 file cut off inside its data for the shorter file it is: its header's own
// length (the riff chunk's 64-bit size, which counts the whole file) is checked against the bytes
// there are. Empty when they agree; otherwise what is wrong.
juce::String checkW64Length (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "cannot be read";
    std::uint8_t header[24] {};
    if (in.read (header, (int) sizeof (header)) != (int) sizeof (header))
        return "it ends inside its header";
    std::uint64_t promised = 0;
    for (int i = 7; i >= 0; --i)
        promised = (promised << 8) | header[16 + i];
    const auto present = (std::uint64_t) file.getSize();
    if (promised > present)
        return "its header promises " + juce::String ((juce::int64) promised) + " bytes, the file holds "
               + juce::String ((juce::int64) present);
    return {};
}

// libsndfile reads past an Ogg page whose checksum fails (and the decoder carries on), and takes a
// stream cut off after a whole page for a shorter one; the pages are checked here with libogg.
// Empty when every page is whole and the last one ends the stream; otherwise what is wrong.
juce::String checkOggPages (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "cannot be read";
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    juce::String problem;
    juce::int64 offset = 0;
    bool ended = false, any = false;
    for (;;)
    {
        ogg_page page;
        const long got = ogg_sync_pageseek (&sync, &page);
        if (got > 0)
        {
            offset += got;
            any = true;
            ended = ogg_page_eos (&page) != 0;
            continue;
        }
        if (got < 0)
        {
            problem = "a damaged Ogg page at byte " + juce::String (offset);
            break;
        }
        char* buffer = ogg_sync_buffer (&sync, 65536);
        const int n = in.read (buffer, 65536);
        if (n <= 0)
            break;
        ogg_sync_wrote (&sync, n);
    }
    if (problem.isEmpty() && (! any || ! ended))
        problem = "the Ogg stream stops before its end";
    ogg_sync_clear (&sync);
    return problem;
}

// ---- MP3 -------------------------------------------------------------------------------------

// What the start of an MP3 file says: a problem if no MPEG audio frame begins where the audio must
// begin (right at the start, or after an ID3v2 tag), and whether its first frame carries the
// encoder's count of the frames (a Xing, Info or VBRI header), so the length the decoder gives is
// exact rather than estimated from the first frame's bit rate.
struct Mp3Start
{
    juce::String problem;
    bool counted = false;
};

Mp3Start checkMp3Start (const juce::File& file)
{
    Mp3Start result;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
    {
        result.problem = "cannot be read";
        return result;
    }
    const auto size = in.getTotalLength();
    std::uint8_t head[10] {};
    juce::int64 at = 0;
    if (in.read (head, 10) == 10 && std::memcmp (head, "ID3", 3) == 0)
    {
        const juce::int64 tag = ((juce::int64) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f);
        at = 10 + tag + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    // Some taggers pad with zeros beyond the tag's size.
    std::uint8_t frame[64] {};
    for (;;)
    {
        in.setPosition (at);
        if (in.read (frame, 1) != 1 || frame[0] != 0)
            break;
        ++at;
    }
    in.setPosition (at);
    const int got = in.read (frame, (int) sizeof (frame));
    const bool sync = got >= 4 && frame[0] == 0xff && (frame[1] & 0xe0) == 0xe0;
    const int version = (frame[1] >> 3) & 3, layer = (frame[1] >> 1) & 3; // version 3: MPEG 1; layer 1: Layer III
    const int rateIndex = frame[2] >> 4, freqIndex = (frame[2] >> 2) & 3, padding = (frame[2] >> 1) & 1;
    if (! sync || version == 1 || layer == 0 || rateIndex == 15 || freqIndex == 3 || (frame[3] & 3) == 2)
    {
        result.problem = at + 4 > size ? juce::String ("it ends before its first MP3 frame")
                                       : "no MP3 frame header at byte " + juce::String (at) + ", where its audio must begin";
        return result;
    }
    static constexpr int rates[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },   // MPEG 1, Layer I
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },      // Layer II
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },     // Layer III
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },      // MPEG 2 and 2.5, Layer I
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },           // Layer II
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } },         // Layer III
    };
    static constexpr int freqs[3] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int layerNumber = 4 - layer; // 1, 2 or 3
    const int sampleRate = freqs[freqIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = rates[mpeg1 ? 0 : 1][layerNumber - 1][rateIndex];
    if (kbps > 0) // not free format: the frame's length is known
    {
        const juce::int64 length = layerNumber == 1 ? (12 * kbps * 1000 / sampleRate + padding) * 4
                                                    : (layerNumber == 3 && ! mpeg1 ? 72 : 144) * kbps * 1000 / sampleRate + padding;
        if (at + length > size)
        {
            result.problem = "it ends inside its first MP3 frame";
            return result;
        }
    }
    if (layerNumber == 3)
    {
        const bool mono = (frame[3] >> 6) == 3;
        const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        auto tagAt = [&] (int offset, const char* tag) { return offset + 4 <= got && std::memcmp (frame + offset, tag, 4) == 0; };
        result.counted = tagAt (4 + sideInfo, "Xing") || tagAt (4 + sideInfo, "Info") || tagAt (36, "VBRI");
    }
    return result;
}

// Decodes the whole file to count its sample frames (for a length the header does not give
// exactly); -1 with `error` if decoding fails.
sf_count_t countFrames (SNDFILE* f, int channels, juce::String& error)
{
    std::vector<float> buffer ((size_t) (4096 * juce::jmax (1, channels)));
    sf_count_t total = 0;
    for (;;)
    {
        const auto n = sf_readf_float (f, buffer.data(), 4096);
        if (sf_error (f) != SF_ERR_NO_ERROR)
        {
            error = libraryError (sf_strerror (f));
            return -1;
        }
        if (n <= 0)
            return total;
        total += n;
    }
}
} // namespace

std::mutex& consoleLock()
{
    static std::mutex m;
    return m;
}

const ContainerInfo& infoOf (Container c)
{
    for (const auto& info : containers)
        if (info.container == c)
            return info;
    return containers[0];
}

const ContainerInfo* containerForFile (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase().trimCharactersAtStart (".");
    if (ext.isEmpty())
        return nullptr;
    for (const auto& info : containers)
        if (juce::StringArray::fromTokens (info.extensions, ";", "").contains (ext))
            return &info;
    return nullptr;
}

const ContainerInfo* containerForName (const juce::String& name)
{
    const auto n = name.trim().toLowerCase().trimCharactersAtStart (".");
    if (n == "vorbis")
        return &infoOf (Container::ogg);
    for (const auto& info : containers)
        if (juce::StringArray::fromTokens (info.extensions, ";", "").contains (n))
            return &info;
    return nullptr;
}

juce::String containerNames()
{
    return "wav, aiff, flac, ogg, opus, mp3, w64, caf or rf64";
}

InputEncoding encodingOf (const juce::AudioFormatReader& reader)
{
    InputEncoding e;
    if (auto* s = dynamic_cast<const SndfileReader*> (&reader))
    {
        e.container = s->container;
        e.bits = pcmBits (s->format);
        e.isFloat = isFloatSubtype (s->format);
        return e;
    }
    const auto name = reader.getFormatName();
    e.container = name.startsWith ("AIFF") ? &infoOf (Container::aiff) : name.startsWith ("WAV") ? &infoOf (Container::wav) : nullptr;
    e.isFloat = reader.usesFloatingPointData;
    e.bits = e.isFloat ? 0 : (int) reader.bitsPerSample;
    return e;
}

std::unique_ptr<juce::AudioFormatReader> openWithSndfile (const juce::File& file, bool& recognised, juce::String& error)
{
    SF_INFO info {};
    SNDFILE* f = nullptr;
    const auto path = file.getFullPathName();
    {
        std::lock_guard<std::mutex> lock (openLock());
        QuietStderr quiet;
        f = sf_open (path.toRawUTF8(), SFM_READ, &info);
        if (f == nullptr)
        {
            const int code = sf_error (nullptr);
            recognised = code != SF_ERR_UNRECOGNISED_FORMAT && code != SF_ERR_SYSTEM;
            error = libraryError (sf_strerror (nullptr));
            // libsndfile takes a file named .mp3 for MP3 whatever it holds, and then tells of a
            // missing file or a pipe; what the start of the file holds is the real cause.
            if (file.hasFileExtension ("mp3"))
                if (const auto start = checkMp3Start (file); start.problem.isNotEmpty())
                {
                    recognised = true;
                    error = start.problem;
                }
            return nullptr;
        }
        // An MP3 decoder finds its way past anything to the next frame it can decode, and gives a
        // length estimated from the first frame's bit rate unless the encoder stored a count of
        // its frames: the start is checked, and the length is what decodes.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        {
            const auto start = checkMp3Start (file);
            error = start.problem;
            mpg123_handle* decoder = nullptr;
            if (error.isEmpty() && (decoder = Mp3Reader::openDecoder (path, info.samplerate, info.channels, error)) != nullptr)
            {
                const auto decoded = Mp3Reader::decodedFrames (decoder, info.channels, error);
                mpg123_close (decoder);
                if (decoded >= 0 && start.counted && decoded < info.frames)
                    error = "it ends after " + juce::String (decoded) + " of " + juce::String ((juce::int64) info.frames) + " samples";
                else if (decoded >= 0 && mpg123_open (decoder, path.toRawUTF8()) != MPG123_OK)
                    error = mpg123_strerror (decoder);
                else if (decoded >= 0)
                    info.frames = start.counted ? juce::jmin<juce::int64> (info.frames, decoded) : decoded;
            }
            recognised = true;
            if (error.isNotEmpty())
            {
                if (decoder != nullptr)
                    mpg123_delete (decoder);
                sf_close (f);
                return nullptr;
            }
            return std::make_unique<Mp3Reader> (f, info, decoder);
        }
        // A length the file does not give (a FLAC file from a streaming encoder: 0 in its header,
        // which libsndfile reports as the largest count there is) is counted by decoding it.
        if (info.frames < 0 || info.frames == SF_COUNT_MAX)
        {
            const auto counted = countFrames (f, info.channels, error);
            sf_close (f);
            f = counted >= 0 ? sf_open (path.toRawUTF8(), SFM_READ, &info) : nullptr;
            if (f == nullptr)
            {
                if (error.isEmpty())
                    error = libraryError (sf_strerror (nullptr));
                recognised = true;
                return nullptr;
            }
            info.frames = counted;
        }
    }
    recognised = true;
    auto reader = std::make_unique<SndfileReader> (f, info, containerForMajor (info.format));
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
    {
        error = checkOggPages (file);
        if (error.isNotEmpty())
            return nullptr;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64)
    {
        error = checkW64Length (file);
        if (error.isNotEmpty())
            return nullptr;
    }
    return reader;
}

juce::int64 framesPresent (const juce::File& file, const ContainerInfo** container)
{
    SF_INFO info {};
    std::lock_guard<std::mutex> lock (openLock());
    QuietStderr quiet;
    SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
        return -1;
    if (container != nullptr)
        *container = containerForMajor (info.format);
    sf_close (f);
    return info.frames;
}

juce::String readFailure (const juce::AudioFormatReader& reader)
{
    if (auto* s = dynamic_cast<const SndfileReader*> (&reader))
        return s->failure;
    return {};
}

double defaultQuality (Container c)
{
    // Transparent for most material: for a stereo drum loop MP3 VBR of about 190 kbps, Vorbis of
    // about 125 kbps, Opus of about 165 kbps (more for denser material).
    if (c == Container::mp3)
        return 9.0;
    if (c == Container::ogg)
        return 6.0;
    if (c == Container::opus)
        return 3.0;
    return -1.0;
}

juce::String Encoding::describe() const
{
    if (container == nullptr)
        return {};
    if (container->lossy)
        return juce::String (container->name) + " at quality " + juce::String (quality < 0.0 ? defaultQuality (container->container) : quality, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return (isFloat ? juce::String ("32-bit float ") : juce::String (bits) + "-bit ") + container->name;
}

struct SndfileSink::Handle
{
    SNDFILE* file = nullptr;
    int fd = -1;
    int channels = 0;
    bool integer = false, ogg = false, started = false;
    juce::String error;
    std::vector<int> ints;
    std::vector<float> floats;
};

std::unique_ptr<SndfileSink> SndfileSink::open (int fd, const Encoding& encoding, double sampleRate, int channels,
                                                const juce::StringPairArray& metadata, juce::String& error)
{
    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = channels;
    info.format = majorFor (encoding.container->container) | subtypeFor (encoding);
    if (! sf_format_check (&info))
    {
        error = "cannot write " + encoding.describe() + " at " + juce::String (info.samplerate) + " Hz";
        return nullptr;
    }
    std::unique_ptr<SndfileSink> sink (new SndfileSink());
    sink->handle = std::make_unique<Handle>();
    auto& h = *sink->handle;
    h.fd = fd;
    h.channels = channels;
    h.integer = ! encoding.container->lossy && ! encoding.isFloat;
    h.ogg = majorFor (encoding.container->container) == SF_FORMAT_OGG;
    {
        std::lock_guard<std::mutex> lock (openLock());
        h.file = sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE);
        if (h.file == nullptr)
        {
            error = "cannot write " + encoding.describe() + ": " + libraryError (sf_strerror (nullptr));
            return nullptr;
        }
    }
    // Before the first samples: the Ogg and MP3 encoders write their tags with the headers. A
    // format without room for a tag just does not take it.
    for (const auto& tag : tags)
        if (metadata.containsKey (tag.key))
            sf_set_string (h.file, tag.id, metadata[tag.key].toRawUTF8());
    if (encoding.container->lossy)
    {
        const double quality = encoding.quality < 0.0 ? defaultQuality (encoding.container->container) : encoding.quality;
        double level = juce::jlimit (0.0, 1.0, 1.0 - quality / 10.0);
        if (encoding.container->container == Container::mp3)
        {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command (h.file, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
        }
        if (sf_command (h.file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level)) != SF_TRUE)
        {
            error = "cannot set the quality of " + encoding.describe();
            return nullptr;
        }
    }
    return sink;
}

SndfileSink::~SndfileSink()
{
    if (handle != nullptr && handle->file != nullptr)
    {
        std::lock_guard<std::mutex> lock (openLock());
        sf_close (handle->file);
    }
}

bool SndfileSink::write (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    auto& h = *handle;
    const int channels = h.channels;
    sf_count_t written = 0;
    if (h.integer)
    {
        // Float to integer exactly as the framework's writers do it (scaled to 32 bits, rounded,
        // clipped; the file keeps the top bits), so FLAC and WAV of one render hold the same samples.
        h.ints.resize ((size_t) (count * channels));
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c, start);
            for (int i = 0; i < count; ++i)
            {
                const double v = x[i];
                h.ints[(size_t) (i * channels + c)] = v <= -1.0 ? INT_MIN : v >= 1.0 ? INT_MAX : juce::roundToInt ((double) INT_MAX * v);
            }
        }
        written = sf_writef_int (h.file, h.ints.data(), count);
    }
    else
    {
        h.floats.resize ((size_t) (count * channels));
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c, start);
            for (int i = 0; i < count; ++i)
                h.floats[(size_t) (i * channels + c)] = x[i];
        }
        // The first block makes the Ogg encoders write their headers, which draws the stream's
        // number from libsndfile's shared seed: done under the same lock as opening.
        std::unique_lock<std::mutex> lock (openLock(), std::defer_lock);
        if (! h.started)
            lock.lock();
        h.started = true;
        written = sf_writef_float (h.file, h.floats.data(), count);
    }
    if (written == count && sf_error (h.file) == SF_ERR_NO_ERROR)
        return true;
    if (h.error.isEmpty())
        h.error = libraryError (sf_strerror (h.file)).fromFirstOccurrenceOf ("System error : ", false, false);
    if (h.error.isEmpty())
        h.error = libraryError (sf_strerror (h.file));
    return false;
}

juce::String SndfileSink::lastError() const
{
    return handle != nullptr ? handle->error : juce::String();
}

bool SndfileSink::finish (juce::String& error)
{
    auto& h = *handle;
    int closed = 0;
    {
        std::lock_guard<std::mutex> lock (openLock());
        closed = sf_close (h.file);
        h.file = nullptr;
    }
    if (closed != 0)
    {
        error = "cannot finish the file: " + libraryError (sf_error_number (closed));
        return false;
    }
    if (h.ogg && ! fixOggSerial (h.fd))
    {
        error = "cannot finish the Ogg pages";
        return false;
    }
    return true;
}
} // namespace render
