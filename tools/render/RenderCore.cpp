/*
 * Renders audio files offline through a plug-in processor and puts each result in place in one
 * step. renderFile() opens and checks the input, prepares a fresh processor, then lets
 * renderStream() pull blocks from the reader and push them to a writer on an AtomicFile's
 * temporary file. After that the writer is closed, the file is read back, and commit() renames it
 * over the target; an early return leaves the deletion to the destructor. The AtomicFile code and
 * the signal handler share one global slot with the temporary path, so one AtomicFile should be
 * alive at a time, and installInterruptCleanup() has to run on the rendering thread.
 */
#include "RenderCore.h"

#include "AudioWriter.h"

#include <cerrno>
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
// The temporary file being written, for the interrupt handler (which may only use plain memory
// and async-signal-safe calls).
char pendingTemp[4096] = {};
// Set only while pendingTemp holds a complete path. The flag has the one type the language lets a
// signal handler share with the code it interrupts.
volatile std::sig_atomic_t havePendingTemp = 0;
pthread_t renderThread {};

// Deletes the registered temporary file and then lets the signal end the process. It works with
// the plain globals above and allocates nothing, because it can interrupt the render thread in the
// middle of any call.
extern "C" void removePendingAndDie (int sig)
{
    // A signal sent to the process may land on any of its threads (the framework's timer thread,
    // say). Only the thread that renders holds the signals off while a temporary file comes or
    // goes, so the signal is handed on to it and handled there.
    if (! pthread_equal (pthread_self(), renderThread))
    {
        // If the render thread is inside an InterruptsHeld scope, the signal stays pending there
        // and is handled when that scope ends, so the unlink never runs halfway through a create
        // or a rename.
        pthread_kill (renderThread, sig);
        return;
    }
    if (havePendingTemp != 0)
        ::unlink (pendingTemp);
    // With the default action restored, raising the signal again makes the process die from it, so
    // a calling shell sees an interrupted program and not an ordinary exit code.
    std::signal (sig, SIG_DFL);
    std::raise (sig);
}

// Holds off the interrupt signals while a temporary file comes into being or goes away, so the
// handler never sees a file that exists but is not yet (or no longer) registered.
struct InterruptsHeld
{
    // Blocks the three signals that installInterruptCleanup() handles; the two lists have to stay
    // the same. A signal that arrives meanwhile is not lost but delivered once the old mask is
    // back.
    InterruptsHeld()
    {
        sigset_t held;
        sigemptyset (&held);
        for (int sig : { SIGINT, SIGTERM, SIGHUP })
            sigaddset (&held, sig);
        ::sigprocmask (SIG_BLOCK, &held, &previous);
    }
    // Puts the saved mask back instead of simply unblocking the three signals, so one that was
    // already blocked before this scope stays blocked.
    ~InterruptsHeld() { ::sigprocmask (SIG_SETMASK, &previous, nullptr); }
    sigset_t previous;
};

// Copies the path into the handler's static buffer, replacing any earlier one. Call it with the
// interrupts held, as the AtomicFile constructor does.
void registerPending (const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Cleared before the copy and set after it, so the flag never vouches for a half-written path.
    havePendingTemp = 0;
    // The byte count leaves out the terminating zero, so a path of 4095 bytes just fits and one of
    // 4096 does not. A longer path is left unregistered and not cut short, since a cut path would
    // name a different file.
    if ((size_t) path.getNumBytesAsUTF8() < sizeof (pendingTemp))
    {
        std::memcpy (pendingTemp, path.toRawUTF8(), (size_t) path.getNumBytesAsUTF8() + 1);
        havePendingTemp = 1;
    }
}

juce::String systemError()
{
    return juce::String (std::strerror (errno));
}

bool isAiff (const juce::AudioFormat* format)
{
    return dynamic_cast<const juce::AiffAudioFormat*> (format) != nullptr;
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

} // namespace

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
    auto processor = std::make_unique<ThrackAudioProcessor>();
    // The settings are in place before prepareToPlay(), so the preparation already sees the final
    // parameter values.
    applySettings (*processor, settings);

    // Any count other than 1 asks for stereo; openInput() has already refused files with more than
    // two channels.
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

AtomicFile::AtomicFile (const juce::File& targetFile) : target (targetFile)
{
    // Shared by all AtomicFiles of the process, so each attempt gets a new number. For out.wav in
    // process 1234 the first name is ".out.wav.tarnel-1234-1.part". It lies in the target's own
    // folder because rename() cannot cross file systems.
    static int counter = 0;
    const auto folder = target.getParentDirectory();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = "." + target.getFileName() + ".tarnel-" + juce::String ((int) ::getpid()) + "-"
                          + juce::String (++counter) + ".part";
        const auto candidate = folder.getChildFile (name);
        // O_EXCL: the name is ours alone, whoever else writes into this folder.
        InterruptsHeld held;
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            temp = candidate;
            registerPending (temp);
            break;
        }
        // Only a name that is already taken is worth another try; any other error would come back
        // with the next name too.
        if (errno != EEXIST)
        {
            why = folder.isDirectory() ? "cannot write in " + folder.getFullPathName() + ": " + systemError()
                                       : "folder " + folder.getFullPathName() + " does not exist";
            break;
        }
    }
    // Reached with both empty only when all 100 names were taken. The constructor does not throw,
    // so callers check temporary() or let commit() report the reason.
    if (temp == juce::File() && why.isEmpty())
        why = "cannot create a temporary file in " + folder.getFullPathName();
}

AtomicFile::~AtomicFile()
{
    // Held across the deletion and the clearing of the flag, so the handler cannot try to unlink a
    // path that has just been given up.
    InterruptsHeld held;
    if (! committed && temp != juce::File())
        temp.deleteFile();
    havePendingTemp = 0;
}

bool AtomicFile::commit (juce::String& error)
{
    if (temp == juce::File())
    {
        error = why;
        return false;
    }
    // The stream that wrote the data is closed by now. fsync() works on the file and not on one
    // descriptor, so a new read-only one will do. It comes before the rename so that, after a
    // crash, the target's name does not point to contents that never reached the disk.
    const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_RDONLY);
    if (fd < 0 || ::fsync (fd) != 0)
    {
        error = "cannot write " + target.getFullPathName() + ": " + systemError();
        if (fd >= 0)
            ::close (fd);
        return false;
    }
    ::close (fd);
    // rename() replaces the target in one step: readers see either the old file or the new one.
    InterruptsHeld held;
    if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = "cannot write " + target.getFullPathName() + ": " + systemError();
        return false;
    }
    // From here on the destructor must not delete anything, since the temporary name has become
    // the target. If a step above fails, this stays false and the destructor removes the temporary
    // file.
    committed = true;
    havePendingTemp = 0;
    return true;
}

void installInterruptCleanup()
{
    // Set before the handlers are installed, because the handler compares its own thread with this
    // one.
    renderThread = pthread_self();
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        std::signal (sig, removePendingAndDie);
}

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, juce::String& error)
{
    AtomicFile file (target);
    if (file.temporary() == juce::File())
    {
        error = file.failure();
        return false;
    }
    {
        // FileOutputStream appends to a file that exists; the constructor of AtomicFile has just
        // created this one empty, so the data starts at byte 0. The inner scope closes the stream
        // before commit() syncs the file.
        juce::FileOutputStream out (file.temporary());
        if (out.failedToOpen() || ! out.write (data.getData(), data.getSize()))
        {
            error = "cannot write " + target.getFullPathName() + ": " + out.getStatus().getErrorMessage();
            return false;
        }
        // The stream buffers, so a full disk may show up only here, after write() has reported
        // success.
        out.flush();
        if (out.getStatus().failed())
        {
            error = "cannot write " + target.getFullPathName() + ": " + out.getStatus().getErrorMessage();
            return false;
        }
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

// The result belongs to the manager in formats() and must not be deleted. The extension is
// compared in lower case, so MIX.WAV is accepted.
juce::AudioFormat* formatForOutput (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    auto& m = formats();
    for (int i = 0; i < m.getNumKnownFormats(); ++i)
    {
        auto* f = m.getKnownFormat (i);
        const bool wav = dynamic_cast<juce::WavAudioFormat*> (f) != nullptr;
        if ((wav && (ext == ".wav" || ext == ".wave" || ext == ".bwf"))
            || (isAiff (f) && (ext == ".aif" || ext == ".aiff" || ext == ".aifc")))
            return f;
    }
    return nullptr;
}

// Checks run from the cheapest to the most detailed, and the first that fails sets the message.
// verifyWritten() relies on the format being found from the content, as its temporary files end in
// ".part".
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& error)
{
    if (file.isDirectory())
    {
        error = "is a folder, not an audio file";
        return nullptr;
    }
    if (! file.existsAsFile())
    {
        error = "no such file";
        return nullptr;
    }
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
    // The content decides, not the extension.
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        error = "is not a WAV or AIFF file that can be read";
        return nullptr;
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
    // isfinite() is needed on its own, since NaN would pass both comparisons.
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

namespace
{
// Opens a writer on a fresh temporary file next to `output`.
std::unique_ptr<juce::AudioFormatWriter> openOutput (AtomicFile& file, const juce::File& output, juce::AudioFormat& format,
                                                     double sampleRate, int channels, bool floatOut,
                                                     const juce::StringPairArray& metadata, juce::String& error)
{
    if (file.temporary() == juce::File())
    {
        error = file.failure();
        return nullptr;
    }
    auto stream = std::make_unique<juce::FileOutputStream> (file.temporary());
    if (stream->failedToOpen())
    {
        // Names the final output and not the temporary file, because that is the path the user
        // typed.
        error = "cannot write " + output.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        return nullptr;
    }
    std::unique_ptr<juce::OutputStream> out (std::move (stream));
    auto writer = createAudioWriter (format, out, sampleRate, channels, floatOut ? 32 : 24, metadata);
    if (writer == nullptr)
        error = "cannot write " + format.getFormatName() + (floatOut ? " with 32-bit float samples" : " with 24-bit samples");
    return writer;
}

bool checkOutputFormat (const juce::File& output, bool floatOut, juce::AudioFormat*& format, juce::String& error)
{
    // Both callers run this before they create the AtomicFile, so an unsuitable name fails without
    // touching the output folder.
    format = formatForOutput (output);
    if (format == nullptr)
    {
        error = output.getFileName() + ": unsupported output format (name it .wav, .aif or .aiff)";
        return false;
    }
    if (floatOut && isAiff (format))
    {
        error = output.getFileName() + ": 32-bit float output needs a .wav file";
        return false;
    }
    return true;
}
} // namespace

bool renderFile (const juce::File& input, const juce::File& output, const Settings& settings, FileResult& result,
                 juce::String& error, const ProgressFn& progress)
{
    auto reader = openInput (input, error);
    if (reader == nullptr)
    {
        error = input.getFullPathName() + ": " + error;
        return false;
    }
    juce::AudioFormat* format = nullptr;
    if (! checkOutputFormat (output, settings.floatOut, format, error))
        return false;

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    auto processor = makeProcessor (settings, channels, rate, error);
    if (processor == nullptr)
        return false;
    result.latency = processor->getLatencySamples();

    // Loop points and the like carry over when the format stays the same: the timing does not move.
    const bool sameFormat = reader->getFormatName() == format->getFormatName();
    // Declared before the writer, so on an early return the writer is destroyed first and has
    // closed the file by the time it is deleted.
    AtomicFile file (output);
    auto writer = openOutput (file, output, *format, rate, channels, settings.floatOut,
                              sameFormat ? reader->metadataValues : juce::StringPairArray(), error);
    if (writer == nullptr)
        return false;

    result.clipped = 0;
    // renderStream() returns the same false for a failed read and a failed write; this flag tells
    // them apart for the message below.
    bool readFailed = false;
    const bool ok = renderStream (
        *processor, channels, length, settings.blockSize, settings.raw,
        [&] (juce::AudioBuffer<float>& buffer, juce::int64 position, int count) {
            readFailed = ! reader->read (&buffer, 0, count, position, true, true);
            return ! readFailed;
        },
        [&] (const juce::AudioBuffer<float>& buffer, int start, int count) {
            if (! settings.floatOut)
                result.clipped += countOvers (buffer, start, count);
            return writer->writeFromAudioSampleBuffer (buffer, start, count);
        },
        progress);
    writer.reset(); // finishes the header and closes the file
    if (! ok)
    {
        error = readFailed ? input.getFullPathName() + ": read error" : "cannot write " + output.getFullPathName();
        return false;
    }
    if (! verifyWritten (file.temporary(), channels, length, error))
    {
        error = output.getFullPathName() + ": " + error;
        return false;
    }
    return file.commit (error);
}

bool writeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output, bool floatOut,
                  juce::int64& clipped, juce::String& error)
{
    juce::AudioFormat* format = nullptr;
    if (! checkOutputFormat (output, floatOut, format, error))
        return false;
    AtomicFile file (output);
    auto writer = openOutput (file, output, *format, sampleRate, buffer.getNumChannels(), floatOut, {}, error);
    if (writer == nullptr)
        return false;
    // Floating-point files keep values beyond full scale, so nothing counts as clipped there.
    clipped = floatOut ? 0 : countOvers (buffer, 0, buffer.getNumSamples());
    const bool ok = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    if (! ok || ! verifyWritten (file.temporary(), buffer.getNumChannels(), buffer.getNumSamples(), error))
    {
        // verifyWritten() has set `error` only if the write itself succeeded; otherwise the fixed
        // text stands in for it.
        error = output.getFullPathName() + ": " + (ok ? error : juce::String ("write error"));
        return false;
    }
    return file.commit (error);
}
} // namespace render
