// tarnel-render: the plug-in's audio path as a command-line tool. See usageText() in Options.cpp.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "Demo.h"
#include "Options.h"
#include "RenderCore.h"

namespace
{
// 2 means the command line itself was wrong, 1 that a file or a render failed.
constexpr int exitFailure = 1, exitUsage = 2;

// Returns the code it was given, so a caller can report and leave in one statement.
int fail (const juce::String& message, int code = exitFailure)
{
    std::fprintf (stderr, "tarnel-render: %s\n", message.toRawUTF8());
    return code;
}

bool stderrIsTerminal()
{
    return ::isatty (STDERR_FILENO) == 1;
}

// A progress line on the terminal for renders that take longer than a second; silent otherwise
// and whenever stderr is not a terminal.
class ProgressBar
{
public:
    ProgressBar() : enabled (stderrIsTerminal()) {}

    void begin (const juce::String& text)
    {
        // 33 characters plus three dots keep a long label at 36, which helps the bar stay on one
        // terminal line.
        label = text.length() > 36 ? text.substring (0, 33) + "..." : text;
        start = juce::Time::getMillisecondCounterHiRes();
        lastDraw = 0.0;
    }

    void setLabel (const juce::String& text) { label = text; }

    void update (double fraction)
    {
        if (! enabled)
            return;
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        // Nothing is drawn in the first second. After that, redraws are at least 0.1 s apart,
        // except that a finished render gets its last update through.
        if (elapsed < 1.0 || (elapsed - lastDraw < 0.1 && fraction < 1.0))
            return;
        lastDraw = elapsed;
        constexpr int width = 30;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        // Assumes the speed so far holds: 4 s spent at a fraction of 0.25 gives 4 * 0.75 / 0.25 =
        // 12 s left. At zero there is nothing to go by, so it shows 0.
        const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
        // The carriage return goes back over the previous line and the escape sequence erases what
        // is left of it, so a shorter text leaves no remains.
        std::fprintf (stderr, "\r%s [%s%s] %3d%%  %.0f s left \033[K", label.toRawUTF8(),
                      juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", width - filled).toRawUTF8(), (int) (fraction * 100.0), left);
        std::fflush (stderr);
        shown = true;
    }

    // Erases the line only if one was drawn, so short renders leave the terminal untouched. Call
    // it before printing anything else to stderr.
    void end()
    {
        if (shown)
            std::fputs ("\r\033[K", stderr);
        shown = false;
    }

private:
    bool enabled, shown = false;
    juce::String label;
    double start = 0.0, lastDraw = 0.0;
};

// An absolute path comes back as it is; a relative one is taken from the working directory, since
// juce::File needs full paths.
juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool loadState (const juce::File& file, juce::MemoryBlock& state, juce::String& error)
{
    if (! render::isRegularFile (file, error))
    {
        error = file.getFullPathName() + ": " + error;
        return false;
    }
    // A state block is a few hundred bytes; anything huge is certainly something else.
    if (file.getSize() > (1 << 20) || ! file.loadFileAsData (state))
    {
        error = file.getFullPathName() + ": cannot be read as a plug-in state";
        return false;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || ! xml->hasTagName ("STATE"))
    {
        error = file.getFullPathName() + ": not a VA Tarnel state file";
        return false;
    }
    return true;
}

// Reads the values back from the processor instead of the command line, so the printed text
// includes defaults and whatever a state file set.
juce::String describeSettings (juce::AudioProcessor& p)
{
    juce::StringArray parts;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        // Bypass and delta are mentioned only when on; in the usual case they would just lengthen
        // the line.
        if ((id == "bypass" || id == "delta") && ranged->getValue() < 0.5f)
            continue;
        auto text = ranged->getCurrentValueAsText();
        // A percent sign joins the number, other units get a space: "50%" but "-6 dB".
        if (ranged->getLabel().isNotEmpty())
            text << (ranged->getLabel() == "%" ? "" : " ") << ranged->getLabel();
        parts.add (ranged->getName (32) + " " + text);
    }
    return parts.joinIntoString (", ");
}

// Only a warning: the file stays written and the exit code is unaffected.
void warnClipped (const juce::File& f, juce::int64 clipped)
{
    if (clipped > 0)
        std::fprintf (stderr, "tarnel-render: warning: %s: %lld samples above 0 dBFS were clipped (--float keeps them)\n",
                      f.getFileName().toRawUTF8(), (long long) clipped);
}

int runDemo (const render::CommandLine& cl, render::Settings settings)
{
    // Something to hear when nothing is set: more attack and some of the Kick voicing.
    if (settings.values.empty() && settings.state.getSize() == 0)
        settings.values = { { "thrack", 60.0f }, { "amount", 50.0f } };

    const auto dry = render::makeDemoLoop();
    juce::String error;
    auto processor = render::makeProcessor (settings, 2, render::demoSampleRate, error);
    if (processor == nullptr)
        return fail (error);

    juce::AudioBuffer<float> wet (2, dry.getNumSamples());
    int at = 0;
    render::renderStream (
        *processor, 2, dry.getNumSamples(), settings.blockSize, settings.raw,
        [&] (juce::AudioBuffer<float>& b, juce::int64 pos, int n) {
            for (int c = 0; c < 2; ++c)
                b.copyFrom (c, 0, dry, c, (int) pos, n);
            return true;
        },
        [&] (const juce::AudioBuffer<float>& b, int start, int n) {
            for (int c = 0; c < 2; ++c)
                wet.copyFrom (c, at, b, c, start, n);
            at += n;
            return true;
        });

    const auto before = render::measure (dry), after = render::measure (wet);
    const int latency = processor->getLatencySamples();
    std::printf ("VA Tarnel demo: %.1f s generated drum loop, %.0f Hz stereo, blocks of %d\n",
                 dry.getNumSamples() / render::demoSampleRate, render::demoSampleRate, settings.blockSize);
    std::printf ("settings: %s\n", describeSettings (*processor).toRawUTF8());
    std::printf ("latency: %d samples (%.2f ms), %s\n", latency, 1000.0 * latency / render::demoSampleRate,
                 settings.raw ? "kept (--raw)" : "compensated");
    std::printf ("           peak        RMS         crest\n");
    auto row = [] (const char* name, const render::Levels& l) {
        std::printf ("%-8s %6.2f dBFS  %6.2f dBFS  %5.2f dB\n", name, l.peakDb, l.rmsDb, l.peakDb - l.rmsDb);
    };
    row ("before", before);
    row ("after", after);
    std::printf ("change   %+6.2f dB    %+6.2f dB    %+5.2f dB\n", after.peakDb - before.peakDb, after.rmsDb - before.rmsDb,
                 (after.peakDb - after.rmsDb) - (before.peakDb - before.rmsDb));

    if (cl.output.isNotEmpty())
    {
        auto out = resolvePath (cl.output);
        if (out.isDirectory())
            out = out.getChildFile ("demo.wav");
        juce::int64 clipped = 0;
        render::Encoding encoding;
        if (! render::checkReplaceable (out, cl.force, error))
            return fail (error);
        if (! render::chooseEncoding (out, {}, render::demoSampleRate, settings, encoding, error)
            || ! render::writeBuffer (wet, render::demoSampleRate, out, settings, clipped, error))
            return fail (error);
        std::printf ("wrote %s (%s)\n", out.getFullPathName().toRawUTF8(), encoding.describe().toRawUTF8());
        warnClipped (out, clipped);
    }
    std::fflush (stdout);
    return 0;
}

struct Job
{
    juce::File input, output;
    juce::int64 length = 0;
};

// The cores this process may run on.
int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (::sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
    return juce::jmax (1, (int) std::thread::hardware_concurrency());
}

// Renders the jobs on `threads` threads, each file through its own processor, while this (main)
// thread draws one progress display for the whole batch and reports finished files in the order
// they finish. The first failure stops the batch: files in flight are abandoned (their temporary
// files removed), files already finished stay. Returns the process's exit code.
int renderJobs (const std::vector<Job>& jobs, const render::Settings& settings, int threads)
{
    const bool terminal = stderrIsTerminal();
    juce::int64 total = 0;
    for (const auto& job : jobs)
        total += job.length;

    std::atomic<size_t> next { 0 };
    std::atomic<juce::int64> doneSamples { 0 };
    std::atomic<bool> stop { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<juce::String> messages; // finished files' lines, under `mutex`
    std::vector<bool> written (jobs.size(), false); // under `mutex`
    size_t failedJob = jobs.size(), filesDone = 0;
    int running = threads;
    juce::String firstError;

    auto worker = [&] {
        for (;;)
        {
            const size_t i = next++;
            if (i >= jobs.size() || stop.load())
                break;
            const auto& job = jobs[i];
            juce::int64 counted = 0;
            render::FileResult result;
            juce::String error;
            const bool ok = render::renderFile (
                job.input, job.output, settings, result, error,
                [&] (double fraction) {
                    const auto now = (juce::int64) (fraction * (double) job.length);
                    doneSamples += now - counted;
                    counted = now;
                },
                &stop);
            std::lock_guard<std::mutex> lock (mutex);
            if (ok)
            {
                ++filesDone;
                written[i] = true;
                if (terminal)
                    messages.push_back ("wrote " + job.output.getFullPathName() + " (" + result.encoding.describe() + ")");
                if (result.clipped > 0)
                    messages.push_back ("warning: " + job.output.getFileName() + ": " + juce::String (result.clipped)
                                        + " samples above 0 dBFS were clipped ("
                                        + (result.encoding.container->holdsFloat ? "--float keeps them"
                                                                                 : "a float WAV, W64, CAF or RF64 keeps them")
                                        + ")");
            }
            else
            {
                // Files abandoned because another failed are no failure of their own; of real
                // failures the earliest file's is reported.
                if (error != "cancelled" && i < failedJob)
                {
                    failedJob = i;
                    firstError = error;
                }
                stop = true;
            }
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock (mutex);
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back (worker);

    ProgressBar bar;
    const bool single = jobs.size() == 1;
    bar.begin (single ? jobs.front().input.getFileName() : juce::String ((int) jobs.size()) + " files");
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait_for (lock, std::chrono::milliseconds (100));
            std::lock_guard<std::mutex> console (render::consoleLock());
            if (! messages.empty())
            {
                bar.end();
                for (const auto& m : messages)
                    std::fprintf (stderr, m.startsWith ("warning") ? "tarnel-render: %s\n" : "%s\n", m.toRawUTF8());
                messages.clear();
            }
            if (running == 0)
                break;
            if (! single)
                bar.setLabel ("[" + juce::String ((int) filesDone) + "/" + juce::String ((int) jobs.size()) + " files]");
            bar.update (total > 0 ? (double) doneSamples.load() / (double) total : 0.0);
        }
    }
    for (auto& t : pool)
        t.join();
    bar.end();
    if (failedJob < jobs.size())
    {
        fail (firstError);
        // What of the batch is done and what is not, so it can be taken up again from there.
        if (jobs.size() > 1)
        {
            juce::StringArray done, notDone;
            for (size_t i = 0; i < jobs.size(); ++i)
                (written[i] ? done : notDone).add (written[i] ? jobs[i].output.getFullPathName() : jobs[i].input.getFullPathName());
            fail ("the batch stopped: " + juce::String (done.size()) + " of " + juce::String ((int) jobs.size()) + " files written"
                  + (done.isEmpty() ? juce::String() : " (" + done.joinIntoString (", ") + ")") + "; not rendered: "
                  + notDone.joinIntoString (", "));
        }
        return exitFailure;
    }
    return 0;
}

int run (const juce::StringArray& args)
{
    render::CommandLine cl;
    juce::String error;
    if (! render::parseCommandLine (args, cl, error))
        return fail (error, exitUsage);
    if (cl.help)
    {
        std::fputs (render::usageText(), stdout);
        return 0;
    }
    if (cl.version)
    {
        std::printf ("tarnel-render %s\n", TARNEL_VERSION);
        return 0;
    }
    if (cl.listPresets)
    {
        std::fputs (render::presetListText().toRawUTF8(), stdout);
        return 0;
    }

    render::Settings settings;
    settings.blockSize = cl.blockSize;
    settings.raw = cl.raw;
    settings.floatOut = cl.floatOut;
    settings.bits = cl.bits;
    settings.quality = cl.quality;
    {
        ThrackAudioProcessor reference;
        if (! render::resolveValues (cl, reference, settings.values, error))
            return fail (error, exitUsage);
    }

    // ---- what to read and write -----------------------------------------------------------
    if (cl.demo && ! cl.inputs.isEmpty())
        return fail ("--demo renders its own loop and takes no input files", exitUsage);
    if (! cl.demo && cl.inputs.isEmpty() && cl.saveStatePath.isEmpty())
        return fail ("no input file (see --help)", exitUsage);
    if (! cl.inputs.isEmpty() && cl.output.isEmpty())
        return fail ("no output given: -o OUT.wav, or -o FOLDER for several inputs", exitUsage);

    juce::File stateFile;
    if (cl.statePath.isNotEmpty())
    {
        stateFile = resolvePath (cl.statePath);
        if (! loadState (stateFile, settings.state, error))
            return fail (error);
    }

    std::vector<Job> jobs;
    const auto output = cl.output.isNotEmpty() ? resolvePath (cl.output) : juce::File();
    // A folder is meant when there are several inputs, when -o names a folder, or ends in a slash.
    const bool batch = cl.inputs.size() > 1 || (cl.inputs.size() == 1 && (output.isDirectory() || cl.output.endsWith ("/")));
    if (batch && output.existsAsFile())
        return fail ("-o " + cl.output + " is a file; several inputs (or a trailing /) need a folder", exitUsage);

    const auto* chosen = cl.format.isNotEmpty() ? render::containerForName (cl.format) : nullptr;
    if (chosen != nullptr && ! batch && render::containerForFile (output) != chosen)
        return fail ("-o " + cl.output + ": --format " + cl.format + " writes ." + juce::String (chosen->extensions).upToFirstOccurrenceOf (";", false, false)
                         + " files; name the output so, or give a folder",
                     exitUsage);

    for (const auto& path : cl.inputs)
    {
        const auto input = resolvePath (path);
        juce::String why;
        render::InputEncoding stored;
        auto reader = render::openInput (input, why, &stored);
        if (reader == nullptr)
            return fail (input.getFullPathName() + ": " + why);

        juce::File out = output;
        if (batch)
        {
            // The input's name and format (or the chosen one); its own spelling of the extension
            // when that is the format's.
            const auto* target = chosen != nullptr ? chosen : stored.container;
            if (target == nullptr)
                target = &render::infoOf (render::Container::wav);
            if (cl.floatOut && chosen == nullptr && ! target->holdsFloat)
                target = &render::infoOf (render::Container::wav);
            auto name = input.getFileName();
            if (render::containerForFile (input) != target)
                name = input.getFileNameWithoutExtension() + "." + juce::String (target->extensions).upToFirstOccurrenceOf (";", false, false);
            out = output.getChildFile (name);
        }
        render::Encoding encoding;
        if (! render::chooseEncoding (out, stored, reader->sampleRate, settings, encoding, error))
            return fail (error, exitUsage);
        if (stored.streamed)
            std::fprintf (stderr, "tarnel-render: warning: %s: its header gives the audio a length of 0 (as a recorder writing a stream does); "
                                  "read as a streamed WAV, to the end of the file: %lld samples\n",
                          input.getFullPathName().toRawUTF8(), (long long) reader->lengthInSamples);
        jobs.push_back ({ input, out, reader->lengthInSamples });
    }

    // Outputs: a folder that exists, no collisions, and never over an input.
    std::map<juce::String, juce::File> taken;
    for (const auto& job : jobs)
    {
        if (! batch && ! job.output.getParentDirectory().isDirectory())
            return fail ("folder " + job.output.getParentDirectory().getFullPathName() + " does not exist");
        if (! render::checkReplaceable (job.output, cl.force, error))
            return fail (error);
        const auto key = job.output.getFullPathName();
        if (taken.count (key) > 0)
            return fail (taken[key].getFullPathName() + " and " + job.input.getFullPathName() + " would both be written to " + key,
                         exitUsage);
        taken[key] = job.input;
        for (const auto& other : jobs)
            if (render::sameFile (job.output, other.input))
                return fail ("output " + key + " is the input " + other.input.getFullPathName()
                                 + "; choose another output so the original is kept",
                             exitUsage);
        if (stateFile != juce::File() && render::sameFile (job.output, stateFile))
            return fail ("output " + key + " is the state file " + stateFile.getFullPathName(), exitUsage);
    }

    juce::File saveState;
    if (cl.saveStatePath.isNotEmpty())
    {
        saveState = resolvePath (cl.saveStatePath);
        for (const auto& job : jobs)
            if (render::sameFile (saveState, job.input) || render::sameFile (saveState, job.output))
                return fail ("--save-state " + cl.saveStatePath + " would overwrite an audio file", exitUsage);
        if (saveState.isDirectory())
            return fail ("--save-state " + cl.saveStatePath + " is a folder", exitUsage);
        if (! render::checkReplaceable (saveState, cl.force, error))
            return fail ("--save-state: " + error);
    }

    // ---- everything checked: write ---------------------------------------------------------
    if (saveState != juce::File())
    {
        ThrackAudioProcessor processor;
        render::applySettings (processor, settings);
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        if (! render::writeFileAtomically (saveState, block, error))
            return fail (error);
    }

    if (cl.demo)
        return runDemo (cl, settings);

    if (batch && ! output.isDirectory())
    {
        const auto made = output.createDirectory();
        if (made.failed())
            return fail ("cannot create folder " + output.getFullPathName() + ": " + made.getErrorMessage());
    }

    if (jobs.empty())
        return 0;
    const int threads = juce::jmin ((int) jobs.size(), cl.jobs > 0 ? cl.jobs : juce::jmin (coresAvailable(), render::maxFilesInFlight));
    return renderJobs (jobs, settings, threads);
}
} // namespace

// run() does all its work while the framework object is alive, and the processors it makes are
// gone before that object is destroyed. argv[0] is skipped because it is the program, not an
// argument.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // The processor's parameter tree needs the framework's message machinery (no window is opened).
    juce::ScopedJuceInitialiser_GUI framework;
    // After the framework, so that nothing it sets up can take these signals over.
    render::installInterruptCleanup();
    return run (args);
}
