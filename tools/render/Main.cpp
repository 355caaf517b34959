// tarnel-render: the plug-in's audio path as a command-line tool. See usageText() in Options.cpp.

#include <cstdio>
#include <map>

#include <unistd.h>

#include "Demo.h"
#include "Options.h"
#include "RenderCore.h"

namespace
{
constexpr int exitFailure = 1, exitUsage = 2;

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
        label = text.length() > 36 ? text.substring (0, 33) + "..." : text;
        start = juce::Time::getMillisecondCounterHiRes();
        lastDraw = 0.0;
    }

    void update (double fraction)
    {
        if (! enabled)
            return;
        const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) * 0.001;
        if (elapsed < 1.0 || (elapsed - lastDraw < 0.1 && fraction < 1.0))
            return;
        lastDraw = elapsed;
        constexpr int width = 30;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        const double left = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
        std::fprintf (stderr, "\r%s [%s%s] %3d%%  %.0f s left \033[K", label.toRawUTF8(),
                      juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", width - filled).toRawUTF8(), (int) (fraction * 100.0), left);
        std::fflush (stderr);
        shown = true;
    }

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

juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool loadState (const juce::File& file, juce::MemoryBlock& state, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = file.getFullPathName() + ": no such file";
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

juce::String describeSettings (juce::AudioProcessor& p)
{
    juce::StringArray parts;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if ((id == "bypass" || id == "delta") && ranged->getValue() < 0.5f)
            continue;
        auto text = ranged->getCurrentValueAsText();
        if (ranged->getLabel().isNotEmpty())
            text << (ranged->getLabel() == "%" ? "" : " ") << ranged->getLabel();
        parts.add (ranged->getName (32) + " " + text);
    }
    return parts.joinIntoString (", ");
}

juce::String formatName (const juce::File& f, bool floatOut)
{
    const auto* format = render::formatForOutput (f);
    return juce::String (floatOut ? "32-bit float " : "24-bit ") + (format != nullptr ? format->getFormatName() : juce::String());
}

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
        if (! render::writeBuffer (wet, render::demoSampleRate, out, settings.floatOut, clipped, error))
            return fail (error);
        std::printf ("wrote %s (%s)\n", out.getFullPathName().toRawUTF8(), formatName (out, settings.floatOut).toRawUTF8());
        warnClipped (out, clipped);
    }
    std::fflush (stdout);
    return 0;
}

struct Job
{
    juce::File input, output;
};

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

    for (const auto& path : cl.inputs)
    {
        const auto input = resolvePath (path);
        juce::String why;
        if (render::openInput (input, why) == nullptr)
            return fail (input.getFullPathName() + ": " + why);

        juce::File out = output;
        if (batch)
        {
            auto name = input.getFileName();
            const auto* asIs = render::formatForOutput (input);
            if (asIs == nullptr || (cl.floatOut && dynamic_cast<const juce::AiffAudioFormat*> (asIs) != nullptr))
                name = input.getFileNameWithoutExtension() + ".wav";
            out = output.getChildFile (name);
        }
        jobs.push_back ({ input, out });
    }

    // Outputs: a known format, a folder that exists, no collisions, and never over an input.
    std::map<juce::String, juce::File> taken;
    for (const auto& job : jobs)
    {
        const auto* format = render::formatForOutput (job.output);
        if (format == nullptr)
            return fail (job.output.getFileName() + ": unsupported output format (name it .wav, .aif or .aiff)", exitUsage);
        if (cl.floatOut && dynamic_cast<const juce::AiffAudioFormat*> (format) != nullptr)
            return fail (job.output.getFileName() + ": 32-bit float output needs a .wav file", exitUsage);
        if (! batch && ! job.output.getParentDirectory().isDirectory())
            return fail ("folder " + job.output.getParentDirectory().getFullPathName() + " does not exist");
        if (job.output.isDirectory())
            return fail (job.output.getFullPathName() + " is a folder");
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

    const bool terminal = stderrIsTerminal();
    ProgressBar bar;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& job = jobs[i];
        bar.begin ((jobs.size() > 1 ? "[" + juce::String ((int) i + 1) + "/" + juce::String ((int) jobs.size()) + "] " : juce::String())
                   + job.input.getFileName());
        render::FileResult result;
        const bool ok = render::renderFile (job.input, job.output, settings, result, error,
                                            [&] (double fraction) { bar.update (fraction); });
        bar.end();
        if (! ok)
            return fail (error);
        if (terminal)
            std::fprintf (stderr, "wrote %s (%s)\n", job.output.getFullPathName().toRawUTF8(),
                          formatName (job.output, settings.floatOut).toRawUTF8());
        warnClipped (job.output, result.clipped);
    }
    return 0;
}
} // namespace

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
