#include "RenderCore.h"

#include "AudioWriter.h"

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <cmath>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
// The temporary files being written, for the interrupt handler (which may only use plain memory,
// lock-free atomics and async-signal-safe calls). A slot is `busy` while its file comes into being
// or goes away; the handler waits for that to finish before it removes what the slot names, and a
// thread that finds the process `dying` creates nothing more.
struct PendingSlot
{
    std::atomic<bool> taken { false };
    std::atomic<int> busy { 0 };
    volatile std::sig_atomic_t used = 0;
    char path[4096] = {};
};
PendingSlot pendingSlots[maxFilesInFlight * 2];
std::atomic<int> dying { 0 };
pthread_t mainThread {};

static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void removePendingAndDie (int sig)
{
    // A signal sent to the process may land on any of its threads. It is handled on the main
    // thread, which never renders itself while others do and holds the signals off while a
    // temporary file of its own comes or goes.
    if (! pthread_equal (pthread_self(), mainThread))
    {
        pthread_kill (mainThread, sig);
        return;
    }
    dying.store (1);
    for (auto& slot : pendingSlots)
    {
        while (slot.busy.load() != 0)
        {
        }
        if (slot.used != 0)
            ::unlink (slot.path);
    }
    std::signal (sig, SIG_DFL);
    std::raise (sig);
}

// Holds off the interrupt signals on this thread while a temporary file comes into being or goes
// away, and marks its slot busy for the handler running on another thread. `allowed` is false
// once an interrupt is being handled: then no file may appear any more.
struct InterruptsHeld
{
    explicit InterruptsHeld (int slotIndex = -1) : slot (slotIndex >= 0 ? &pendingSlots[slotIndex] : nullptr)
    {
        sigset_t held;
        sigemptyset (&held);
        for (int sig : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&held, sig);
        ::pthread_sigmask (SIG_BLOCK, &held, &previous);
        if (slot != nullptr)
            slot->busy.store (1);
        allowed = dying.load() == 0;
    }
    ~InterruptsHeld()
    {
        if (slot != nullptr)
            slot->busy.store (0);
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }
    PendingSlot* slot;
    sigset_t previous;
    bool allowed = true;
};

int takeSlot()
{
    for (int i = 0; i < (int) std::size (pendingSlots); ++i)
    {
        bool expected = false;
        if (pendingSlots[i].taken.compare_exchange_strong (expected, true))
            return i;
    }
    return -1;
}

void registerPending (int slotIndex, const juce::File& file)
{
    auto& slot = pendingSlots[slotIndex];
    const auto path = file.getFullPathName();
    slot.used = 0;
    if ((size_t) path.getNumBytesAsUTF8() < sizeof (slot.path))
    {
        std::memcpy (slot.path, path.toRawUTF8(), (size_t) path.getNumBytesAsUTF8() + 1);
        slot.used = 1;
    }
}

// The framework's writers write through this: straight into the temporary file's descriptor.
class DescriptorOutputStream : public juce::OutputStream
{
public:
    // `why`, if given, learns the cause of the first failed write (it outlives the stream: a
    // framework writer deletes its stream when it finishes the file).
    explicit DescriptorOutputStream (int descriptor, juce::String* why = nullptr) : fd (descriptor), cause (why) {}

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t bytes) override
    {
        auto* p = static_cast<const char*> (data);
        while (bytes > 0)
        {
            const auto n = ::write (fd, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (cause != nullptr && cause->isEmpty())
                    *cause = n < 0 ? juce::String (std::strerror (errno)) : juce::String ("nothing was written");
                return false;
            }
            p += n;
            bytes -= (size_t) n;
            position += n;
        }
        return true;
    }

private:
    int fd;
    juce::String* cause;
    juce::int64 position = 0;
};

juce::String systemError()
{
    return juce::String (std::strerror (errno));
}

// The file a path names once symbolic links are followed (also to a file that does not exist yet):
// an output that is a link is written to the file it points at, in that file's own folder.
juce::File throughLinks (juce::File file)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        char target[4096];
        const auto n = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
        if (n <= 0)
            break;
        const auto text = juce::String::fromUTF8 (target, (int) n);
        file = text.startsWithChar ('/') ? juce::File (text) : file.getParentDirectory().getChildFile (text);
    }
    return file;
}

// Temporary files are named ".<start of the name>.tarnel-<process>-<n>.part": short enough beside
// any name a folder takes (255 bytes), and telling which process wrote them.
const char* const partMark = ".tarnel-";

juce::String temporaryName (const juce::String& targetName, int counter)
{
    auto start = targetName;
    while (start.getNumBytesAsUTF8() > 40)
        start = start.dropLastCharacters (1);
    return "." + start + partMark + juce::String ((int) ::getpid()) + "-" + juce::String (counter) + ".part";
}

// The temporary files a run killed outright (SIGKILL, a crash, a power cut) left in `folder`:
// removed when the next run writes there, once per folder, only those of processes that are gone.
void removeStaleParts (const juce::File& folder)
{
    static std::mutex m;
    static juce::StringArray done;
    {
        const std::lock_guard<std::mutex> lock (m);
        if (done.contains (folder.getFullPathName()))
            return;
        done.add (folder.getFullPathName());
    }
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*.part", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        const int mark = name.lastIndexOf (partMark);
        if (mark < 0)
            continue;
        const auto tail = name.substring (mark + (int) std::strlen (partMark)); // "<pid>-<n>.part"
        const auto pidText = tail.upToFirstOccurrenceOf ("-", false, false);
        const auto counterText = tail.fromFirstOccurrenceOf ("-", false, false).upToLastOccurrenceOf (".part", false, false);
        if (! pidText.containsOnly ("0123456789") || pidText.isEmpty() || pidText.length() > 9 || ! counterText.containsOnly ("0123456789")
            || counterText.isEmpty() || ! name.endsWith (".part"))
            continue;
        const auto pid = (pid_t) pidText.getIntValue();
        struct stat st {};
        if (pid <= 0 || pid == ::getpid() || ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
            continue;
        if (::kill (pid, 0) != 0 && errno == ESRCH)
            ::unlink (entry.getFile().getFullPathName().toRawUTF8());
    }
}

// Counts the samples a 24-bit file cannot hold (JUCE clips them to full scale when converting).
juce::int64 countOvers (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    // Counts per channel, so a stereo frame that is over on both sides adds 2. Exactly 1.0 or -1.0
    // is not an over; 1.2 is.
    juce::int64 overs = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
            overs += (x[i] > 1.0f || x[i] < -1.0f) ? 1 : 0;
    }
    return overs;
}

// Reads the finished temporary file back: a header that disagrees with what was written means
// the disk refused part of it.
bool verifyWritten (const juce::File& file, int channels, juce::int64 length, juce::String& error)
{
    // Goes through openInput(), so the temporary file must pass the same checks as any input. The
    // writer has to be gone by now, because the header gets its final length only when the writer
    // is destroyed. The detailed reason is dropped in favour of the one message below.
    juce::String ignored;
    auto reader = openInput (file, ignored);
    if (reader == nullptr || (int) reader->numChannels != channels || reader->lengthInSamples != length)
    {
        error = "the written file is incomplete (is the disk full?)";
        return false;
    }
    return true;
}

// The length of a WAV file's audio when its header's data size is 0, or 0xffffffff, with audio
// after it: the frames up to the end of the file (the last one whole). 0 for any other file.
juce::int64 streamedWavLength (const juce::File& file, const juce::AudioFormatReader& reader)
{
    if (! reader.getFormatName().startsWith ("WAV") || (reader.lengthInSamples != 0 && reader.lengthInSamples * reader.numChannels * (reader.bitsPerSample / 8) < 0xfffffff0LL))
        return 0;
    juce::FileInputStream in (file);
    if (in.failedToOpen() || in.readInt() != (int) juce::ByteOrder::littleEndianInt ("RIFF"))
        return 0;
    in.readInt();
    if (in.readInt() != (int) juce::ByteOrder::littleEndianInt ("WAVE"))
        return 0;
    int blockAlign = 0;
    while (! in.isExhausted())
    {
        const int type = in.readInt();
        const auto size = (juce::uint32) in.readInt();
        const auto body = in.getPosition();
        if (type == (int) juce::ByteOrder::littleEndianInt ("fmt "))
        {
            in.readShort(); // format tag
            in.readShort(); // channels
            in.readInt();   // rate
            in.readInt();   // bytes per second
            blockAlign = in.readShort();
        }
        else if (type == (int) juce::ByteOrder::littleEndianInt ("data"))
        {
            if ((size != 0 && size != 0xffffffffu) || blockAlign <= 0)
                return 0;
            return (in.getTotalLength() - body) / blockAlign;
        }
        if (! in.setPosition (body + size + (size & 1)))
            return 0;
    }
    return 0;
}

} // namespace

// Refuses, before anything opens it for reading, what is not a regular file: a pipe (which would
// keep the tool waiting for a writer), a socket, a device, a folder.
bool isRegularFile (const juce::File& file, juce::String& error)
{
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
    {
        error = errno == ENOENT || errno == ENOTDIR ? juce::String ("no such file") : "cannot be read: " + systemError();
        return false;
    }
    if (S_ISREG (st.st_mode))
        return true;
    error = S_ISDIR (st.st_mode)    ? "is a folder, not a file"
            : S_ISFIFO (st.st_mode) ? "is a pipe (FIFO), not a file; give a file, or save what the pipe carries to one first"
            : S_ISSOCK (st.st_mode) ? "is a socket, not a file"
            : S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode) ? "is a device, not a file"
                                                          : "is not a regular file";
    return false;
}

bool checkReplaceable (const juce::File& output, bool force, juce::String& error)
{
    const auto file = throughLinks (output);
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return true; // nothing there yet
    if (S_ISDIR (st.st_mode))
    {
        error = output.getFullPathName() + " is a folder";
        return false;
    }
    if (! S_ISREG (st.st_mode))
    {
        error = output.getFullPathName() + (S_ISFIFO (st.st_mode) ? " is a pipe" : S_ISSOCK (st.st_mode) ? " is a socket" : " is a device")
                + ", not a file; it is left alone (write to a file)";
        return false;
    }
    // Write permission for nobody (root could write it all the same), or not for this user.
    if (! force && ((st.st_mode & 0222) == 0 || ::access (file.getFullPathName().toRawUTF8(), W_OK) != 0))
    {
        error = output.getFullPathName() + " exists and is read-only; it is kept (--force replaces it)";
        return false;
    }
    return true;
}

// ---- processor -------------------------------------------------------------------------------

void applySettings (ThrackAudioProcessor& processor, const Settings& settings)
{
    // The state goes in before the single values, so a value given for a parameter that the state
    // also holds wins. An ID the processor does not know is skipped without an error.
    if (settings.state.getSize() > 0)
        processor.setStateInformation (settings.state.getData(), (int) settings.state.getSize());
    for (const auto& [id, plain] : settings.values)
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

std::unique_ptr<ThrackAudioProcessor> makeProcessor (const Settings& settings, int channels, double sampleRate,
                                                     juce::String& error)
{
    // Processors of a batch are made one at a time: the framework's set-up of a processor touches
    // state shared between instances (the wrapper type kept per thread, parameter listeners).
    static std::mutex making;
    std::lock_guard<std::mutex> lock (making);
    auto processor = std::make_unique<ThrackAudioProcessor>();
    applySettings (*processor, settings);

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor->setBusesLayout (layout))
    {
        error = "the plug-in does not take " + juce::String (channels) + " channels";
        return nullptr;
    }
    // An offline render, as a DAW's export does it.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, settings.blockSize);
    processor->prepareToPlay (sampleRate, settings.blockSize);
    return processor;
}

bool renderStream (juce::AudioProcessor& processor, int channels, juce::int64 length, int blockSize, bool raw,
                   const ReadFn& read, const WriteFn& write, const ProgressFn& progress)
{
    // Read once, before the first block, so the processor must be prepared by then. A latency that
    // changes during the run does not alter how much is dropped.
    const juce::int64 latency = raw ? 0 : juce::jmax (0, processor.getLatencySamples());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    // Example with length 1000, blockSize 512 and latency 100: block 1 reads 512 and writes 412
    // after dropping 100; block 2 reads 488, pads 24 and writes 512, making 924; block 3 is pure
    // silence and gives the last 76. With raw set, two blocks are enough, writing 512 and 488.
    juce::int64 readPos = 0, written = 0, toDrop = latency;
    while (written < length)
    {
        // Falls to 0 once the input is used up, and read() is then no longer called. The loop goes
        // on with silent blocks until the output has its full length.
        const int fromInput = (int) juce::jlimit<juce::int64> (0, blockSize, length - readPos);
        if (fromInput > 0 && ! read (buffer, readPos, fromInput))
            return false;
        if (fromInput < blockSize)
            for (int c = 0; c < channels; ++c)
                buffer.clear (c, fromInput, blockSize - fromInput); // flushes the look-ahead
        readPos += fromInput;

        processor.processBlock (buffer, midi);
        // Whatever the processor left in the MIDI buffer must not come back as input to the next
        // block.
        midi.clear();

        // The latency may span several blocks. With 1000 samples to drop and blocks of 512, the
        // first block is dropped whole and writes nothing; the second drops 488 and writes 24.
        const int start = (int) juce::jmin<juce::int64> (toDrop, blockSize);
        toDrop -= start;
        // The second limit cuts the last block, so that the output never runs past `length`.
        const int count = (int) juce::jmin<juce::int64> (blockSize - start, length - written);
        if (count > 0 && ! write (buffer, start, count))
            return false;
        written += count;

        if (progress)
            progress ((double) written / (double) length);
    }
    return true;
}

// ---- files -----------------------------------------------------------------------------------

AtomicFile::AtomicFile (const juce::File& targetFile) : target (throughLinks (targetFile))
{
    static std::atomic<int> counter { 0 };
    const auto folder = target.getParentDirectory();
    if (folder.isDirectory())
        removeStaleParts (folder);
    slot = takeSlot();
    if (slot < 0)
    {
        why = "too many files open at once";
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = temporaryName (target.getFileName(), ++counter);
        const auto candidate = folder.getChildFile (name);
        InterruptsHeld held (slot);
        if (! held.allowed)
        {
            why = "interrupted";
            break;
        }
        // Named in the slot before it exists, so the handler never misses it. O_EXCL: the name is
        // ours alone, whoever else writes into this folder.
        registerPending (slot, candidate);
        const int opened = ::open (candidate.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (opened >= 0)
        {
            fd = opened;
            temp = candidate;
            break;
        }
        const int failure = errno;
        pendingSlots[slot].used = 0;
        if (failure != EEXIST)
        {
            errno = failure;
            why = folder.isDirectory() ? "cannot write in " + folder.getFullPathName() + ": " + systemError()
                                       : "folder " + folder.getFullPathName() + " does not exist";
            break;
        }
    }
    if (temp == juce::File() && why.isEmpty())
        why = "cannot create a temporary file in " + folder.getFullPathName();
}

AtomicFile::~AtomicFile()
{
    if (slot < 0)
        return;
    {
        InterruptsHeld held (slot);
        if (! committed && temp != juce::File())
            ::unlink (temp.getFullPathName().toRawUTF8());
        pendingSlots[slot].used = 0;
    }
    if (fd >= 0)
        ::close (fd);
    pendingSlots[slot].taken.store (false);
}

bool AtomicFile::commit (juce::String& error)
{
    if (temp == juce::File())
    {
        error = why;
        return false;
    }
    if (::fsync (fd) != 0)
    {
        error = "cannot write " + target.getFullPathName() + ": " + systemError();
        return false;
    }
    // rename() replaces the target in one step: readers see either the old file or the new one.
    InterruptsHeld held (slot);
    if (! held.allowed)
    {
        error = "interrupted";
        return false;
    }
    if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = "cannot write " + target.getFullPathName() + ": " + systemError();
        return false;
    }
    committed = true;
    pendingSlots[slot].used = 0;
    return true;
}

void installInterruptCleanup()
{
    mainThread = pthread_self();
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
    {
        // One ignored when the tool started stays ignored: under nohup a closed terminal's SIGHUP
        // must not stop a batch.
        struct sigaction current {};
        if (::sigaction (sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        std::signal (sig, removePendingAndDie);
    }
}

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error)
{
    AtomicFile file (target);
    if (file.temporary() == juce::File())
    {
        error = file.failure();
        return false;
    }
    DescriptorOutputStream out (file.descriptor());
    if (! out.write (data.getData(), data.getSize()))
    {
        error = "cannot write " + target.getFullPathName() + ": " + systemError();
        return false;
    }
    return file.commit (error);
}

juce::AudioFormatManager& formats()
{
    // The formats are registered while the static itself is being made, so the framework's leak
    // counters of the formats exist before it and still count when it goes at exit.
    struct Registered
    {
        Registered() { manager.registerBasicFormats(); }
        juce::AudioFormatManager manager;
    };
    static Registered registered;
    return registered.manager;
}

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& error, InputEncoding* encoding)
{
    if (! isRegularFile (file, error))
        return nullptr;
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = "cannot be read: " + stream->getStatus().getErrorMessage();
        return nullptr;
    }
    if (stream->getTotalLength() == 0)
    {
        error = "is empty";
        return nullptr;
    }
    // The content decides, not the extension: WAV and AIFF through the framework, everything else
    // through libsndfile.
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (std::move (stream)));
    const ContainerInfo* container = nullptr;
    juce::int64 streamed = 0;
    if (reader != nullptr)
    {
        // A WAV file written as a stream (by a recorder that could not go back to its header)
        // says 0 bytes of audio, or as many as its field holds, and the audio runs to the end of
        // the file: read so, to the end.
        streamed = streamedWavLength (file, *reader);
        if (streamed > 0)
            reader->lengthInSamples = streamed;
        // The framework reads the length from the header and pads a cut-off file with silence;
        // libsndfile counts what is there.
        const auto present = streamed > 0 ? streamed : framesPresent (file, &container);
        if (present >= 0 && present < reader->lengthInSamples)
        {
            error = "is truncated: its header promises " + juce::String (reader->lengthInSamples) + " samples, the file holds "
                    + juce::String (present);
            return nullptr;
        }
    }
    else
    {
        bool recognised = false;
        juce::String why;
        reader = openWithSndfile (file, recognised, why);
        if (reader == nullptr)
        {
            error = recognised ? "is damaged or truncated (" + why.trimCharactersAtEnd (".") + ")"
                               : juce::String ("is not an audio file that can be read (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, W64, CAF, RF64)");
            return nullptr;
        }
    }
    if (reader->numChannels > 2)
    {
        error = "has " + juce::String ((int) reader->numChannels) + " channels; only mono and stereo files are supported";
        return nullptr;
    }
    if (reader->numChannels < 1)
    {
        error = "has no channels";
        return nullptr;
    }
    if (! std::isfinite (reader->sampleRate) || reader->sampleRate < 1000.0 || reader->sampleRate > 1.0e6)
    {
        error = "has a sample rate of " + juce::String (reader->sampleRate) + " Hz, outside 1 kHz to 1 MHz";
        return nullptr;
    }
    if (reader->lengthInSamples <= 0)
    {
        error = "contains no audio";
        return nullptr;
    }
    if (encoding != nullptr)
    {
        *encoding = encodingOf (*reader);
        encoding->streamed = streamed > 0;
        // The framework reads RF64 as WAV; libsndfile tells them apart.
        if (container != nullptr)
            encoding->container = container;
    }
    return reader;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    // stat() follows symbolic links, so a link and its target compare equal. When either file does
    // not exist, such as an output still to be written, only the path texts are compared.
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a.getFullPathName() == b.getFullPathName();
}

bool chooseEncoding (const juce::File& output, const InputEncoding& input, double sampleRate, const Settings& settings,
                     Encoding& encoding, juce::String& error)
{
    const auto* c = containerForFile (output);
    if (c == nullptr)
    {
        error = output.getFileName()
                + ": unsupported output format (name it .wav, .aif, .flac, .ogg, .opus, .mp3, .w64, .caf or .rf64)";
        return false;
    }
    encoding = {};
    encoding.container = c;
    if (c->lossy)
    {
        if (settings.floatOut || settings.bits > 0)
        {
            error = output.getFileName() + ": " + (settings.floatOut ? "--float" : "--bits") + " is for lossless formats, not "
                    + c->name + " (--quality sets its quality)";
            return false;
        }
        if (c->container == Container::opus)
        {
            const int rate = (int) std::lround (sampleRate);
            if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000)
            {
                error = output.getFileName() + ": Opus is written at 8, 12, 16, 24 or 48 kHz, not " + juce::String (sampleRate)
                        + " Hz (choose another format, or resample first)";
                return false;
            }
        }
        encoding.quality = settings.quality;
        return true;
    }
    if (settings.quality >= 0.0)
    {
        error = output.getFileName() + ": --quality is for the lossy formats (ogg, opus, mp3), " + c->name + " is lossless";
        return false;
    }
    if (settings.floatOut)
    {
        if (! c->holdsFloat)
        {
            error = output.getFileName() + ": 32-bit float output needs a .wav file (or .w64, .caf, .rf64)";
            return false;
        }
        encoding.isFloat = true;
        encoding.bits = 32;
        return true;
    }
    if (settings.bits > 0)
    {
        if (settings.bits > c->maxBits)
        {
            error = output.getFileName() + ": " + c->name + " holds at most " + juce::String (c->maxBits) + "-bit samples";
            return false;
        }
        encoding.bits = settings.bits;
        return true;
    }
    // WAV and AIFF keep the tool's long-standing 24-bit default; the other lossless formats keep
    // the input's sample format where they can hold it.
    encoding.bits = 24;
    if (c->container != Container::wav && c->container != Container::aiff)
    {
        if (input.isFloat && c->holdsFloat)
        {
            encoding.isFloat = true;
            encoding.bits = 32;
        }
        else if (input.bits >= 16 && input.bits <= c->maxBits)
            encoding.bits = input.bits;
    }
    return true;
}

namespace
{
// Where the samples of one output go: the framework's writer for WAV and AIFF, libsndfile for the rest.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual bool write (const juce::AudioBuffer<float>& buffer, int start, int count) = 0;
    virtual bool finish (juce::String& error) = 0;
    // Why the last write failed, as the system said it ("No space left on device"), if known.
    virtual juce::String why() const = 0;
};

class FrameworkSink : public Sink
{
public:
    bool write (const juce::AudioBuffer<float>& buffer, int start, int count) override
    {
        return writer->writeFromAudioSampleBuffer (buffer, start, count);
    }
    bool finish (juce::String& error) override
    {
        writer.reset(); // finishes the header
        if (cause.isEmpty())
            return true;
        error = "cannot write the file: " + cause;
        return false;
    }
    juce::String why() const override { return cause; }

    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String cause; // the stream's first failure
};

class LibrarySink : public Sink
{
public:
    explicit LibrarySink (std::unique_ptr<SndfileSink> s) : sink (std::move (s)) {}
    bool write (const juce::AudioBuffer<float>& buffer, int start, int count) override { return sink->write (buffer, start, count); }
    bool finish (juce::String& error) override { return sink->finish (error); }
    juce::String why() const override { return sink->lastError(); }

private:
    std::unique_ptr<SndfileSink> sink;
};

// Opens a writer on the fresh temporary file of `file`.
std::unique_ptr<Sink> openOutput (AtomicFile& file, const juce::File& output, const Encoding& encoding, double sampleRate,
                                  int channels, const juce::StringPairArray& metadata, juce::String& error)
{
    if (file.temporary() == juce::File())
    {
        error = file.failure();
        return nullptr;
    }
    const auto kind = encoding.container->container;
    if (kind == Container::wav || kind == Container::aiff)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (kind == Container::wav)
            format = std::make_unique<juce::WavAudioFormat>();
        else
            format = std::make_unique<juce::AiffAudioFormat>();
        auto sink = std::make_unique<FrameworkSink>();
        std::unique_ptr<juce::OutputStream> out = std::make_unique<DescriptorOutputStream> (file.descriptor(), &sink->cause);
        sink->writer = createAudioWriter (*format, out, sampleRate, channels, encoding.bits, metadata);
        if (sink->writer == nullptr)
        {
            error = output.getFileName() + ": cannot write " + encoding.describe() + (sink->cause.isNotEmpty() ? ": " + sink->cause : juce::String());
            return nullptr;
        }
        return sink;
    }
    auto sink = SndfileSink::open (file.descriptor(), encoding, sampleRate, channels, metadata, error);
    if (sink == nullptr)
    {
        error = output.getFileName() + ": " + error;
        return nullptr;
    }
    return std::make_unique<LibrarySink> (std::move (sink));
}
} // namespace

bool renderFile (const juce::File& input, const juce::File& output, const Settings& settings, FileResult& result,
                 juce::String& error, const ProgressFn& progress, const std::atomic<bool>* cancel)
{
    InputEncoding stored;
    auto reader = openInput (input, error, &stored);
    if (reader == nullptr)
    {
        error = input.getFullPathName() + ": " + error;
        return false;
    }
    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    Encoding encoding;
    if (! chooseEncoding (output, stored, rate, settings, encoding, error))
        return false;

    auto processor = makeProcessor (settings, channels, rate, error);
    if (processor == nullptr)
        return false;
    result.latency = processor->getLatencySamples();
    result.encoding = encoding;

    // The framework's loop points and the like carry over when the format stays WAV or AIFF (the
    // timing does not move); libsndfile's text tags carry over to any format it writes.
    const auto kind = encoding.container->container;
    const bool framework = kind == Container::wav || kind == Container::aiff;
    const bool carry = framework ? stored.container == encoding.container : true;
    AtomicFile file (output);
    auto sink = openOutput (file, output, encoding, rate, channels, carry ? reader->metadataValues : juce::StringPairArray(), error);
    if (sink == nullptr)
        return false;

    const bool countClips = ! encoding.isFloat && ! encoding.container->lossy;
    result.clipped = 0;
    bool readFailed = false, cancelled = false;
    const bool ok = renderStream (
        *processor, channels, length, settings.blockSize, settings.raw,
        [&] (juce::AudioBuffer<float>& buffer, juce::int64 position, int count) {
            if (cancel != nullptr && cancel->load())
            {
                cancelled = true;
                return false;
            }
            readFailed = ! reader->read (&buffer, 0, count, position, true, true);
            return ! readFailed;
        },
        [&] (const juce::AudioBuffer<float>& buffer, int start, int count) {
            if (countClips)
                result.clipped += countOvers (buffer, start, count);
            return sink->write (buffer, start, count);
        },
        progress);
    const auto writeCause = sink->why();
    juce::String finishError;
    const bool finished = sink->finish (finishError);
    sink.reset();
    if (cancelled)
    {
        error = "cancelled";
        return false;
    }
    if (! ok)
    {
        if (readFailed)
        {
            const auto why = readFailure (*reader);
            error = input.getFullPathName() + ": " + (why.isNotEmpty() ? "is damaged or truncated (" + why.trimCharactersAtEnd (".") + ")" : juce::String ("read error"));
        }
        else
            error = "cannot write " + output.getFullPathName() + (writeCause.isNotEmpty() ? ": " + writeCause : juce::String());
        return false;
    }
    if (! finished)
    {
        error = output.getFullPathName() + ": " + finishError;
        return false;
    }
    if (! verifyWritten (file.temporary(), channels, length, error))
    {
        error = output.getFullPathName() + ": " + error;
        return false;
    }
    return file.commit (error);
}

bool writeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output, const Settings& settings,
                  juce::int64& clipped, juce::String& error)
{
    Encoding encoding;
    if (! chooseEncoding (output, {}, sampleRate, settings, encoding, error))
        return false;
    AtomicFile file (output);
    auto sink = openOutput (file, output, encoding, sampleRate, buffer.getNumChannels(), {}, error);
    if (sink == nullptr)
        return false;
    clipped = encoding.isFloat || encoding.container->lossy ? 0 : countOvers (buffer, 0, buffer.getNumSamples());
    const bool ok = sink->write (buffer, 0, buffer.getNumSamples());
    const auto writeCause = sink->why();
    juce::String finishError;
    const bool finished = sink->finish (finishError);
    sink.reset();
    if (! ok || ! finished || ! verifyWritten (file.temporary(), buffer.getNumChannels(), buffer.getNumSamples(), error))
    {
        error = output.getFullPathName() + ": " + (! ok ? "cannot write the file" + (writeCause.isNotEmpty() ? ": " + writeCause : juce::String()) : ! finished ? finishError : error);
        return false;
    }
    return file.commit (error);
}
} // namespace render
