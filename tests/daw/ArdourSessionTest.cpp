// VA Tarnel in Debian's Ardour 7, as a user there meets it: sessions made, played, exported, saved
// and reopened by Ardour itself, run headless through its Lua session tool (session.lua does the
// Ardour side). One session, recorded once, holds a track for every scenario in the table below
// (each format's VST3 and LV2 rows); its exports are compared with tarnel-render (or, for
// automation, with the plug-in hosted here) at the same settings. A new case is a row there.
//
// Ardour is run with the dummy audio backend at 4096 samples a cycle, under a private virtual
// display, with its configuration and caches inside this test's folder. Ardour 7.3's own export
// code aborts now and then (far less at 4096 samples than at smaller cycles); a run that crashes or
// hangs is retried once, and said so; nothing a crashed run left behind is used.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "family/ExactlyEqual.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "tools/render/AudioWriter.h"
#include "tools/render/Demo.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int cycle = 4096;       // Ardour's engine block: its export is stable there
constexpr int latency = 120;      // 2.5 ms at 48 kHz
constexpr int pad = 24000;        // 0.5 s of silence around the loop: Ardour's export fades in
constexpr int loopLength = 4 * (int) rate; // two bars of the demo loop at 120 BPM
constexpr int slotLength = pad + loopLength + pad; // each track plays the loop in a time slot of its own

// --- the plug-in's parameters, as tarnel-render and Ardour name them --------------------------

struct Parameter
{
    const char* id;     // parameter ID (the LV2 port's symbol)
    const char* name;   // what Ardour shows for the VST3
    const char* option; // tarnel-render's option
    float min, max, def;
    bool isSwitch;
};

const Parameter parameters[] = {
    { "mode", "Drum", "--mode", 0.0f, 4.0f, 0.0f, false },
    { "amount", "Amount", "--amount", 0.0f, 100.0f, 0.0f, false },
    { "thrack", "Thrack", "--thrack", -100.0f, 100.0f, 0.0f, false },
    { "air", "Air", "--air", 0.0f, 1.0f, 0.0f, true },
    { "inGain", "Input Gain", "--in-gain", -24.0f, 24.0f, 0.0f, false },
    { "outGain", "Output Gain", "--out-gain", -24.0f, 24.0f, 0.0f, false },
    { "gainMatch", "Gain Match", "--gain-match", 0.0f, 1.0f, 0.0f, true },
    { "bypass", "Bypass", "--bypass", 0.0f, 1.0f, 0.0f, true },
    { "delta", "Delta", "--delta", 0.0f, 1.0f, 0.0f, true },
};

const Parameter& parameter (const std::string& id)
{
    for (const auto& p : parameters)
        if (id == p.id)
            return p;
    throw std::runtime_error ("no parameter " + id);
}

enum class Format { vst3, lv2 };

const char* formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// Ardour shows the VST3's parameters normalised (0..1) and the LV2's properties in plain values.
double toArdour (Format f, const Parameter& p, double plain)
{
    return f == Format::vst3 ? (plain - p.min) / (p.max - p.min) : plain;
}

double fromArdour (Format f, const Parameter& p, double value)
{
    return f == Format::vst3 ? p.min + value * (p.max - p.min) : value;
}

// --- the scenarios: one track each in every format's session -----------------------------------
//
// Each track holds the loop in its own time slot (track k from k * slotLength on) and is silent
// elsewhere, so that one export of the session's master holds every track's output on its own.
// (Ardour 7.3 corrupts its heap in the export code now and then and finds out when it frees the
// export's channels: when the next export starts or the session closes. One export a process
// leaves it the fewest chances.)

using Settings = std::vector<std::pair<std::string, float>>;

struct Ramp
{
    std::string id;
    float from, to; // plain values, from the loop's start to its end
};

struct Scenario
{
    Format format;
    juce::String track;
    int channels;
    Settings settings;     // what the plug-in plays (for a preset row: the preset's values)
    std::optional<Ramp> ramp;
    juce::String preset;   // a factory preset Ardour loads into the plug-in instead of setting the controls
    bool listPresets = false; // Ardour's preset list for the plug-in checked on this track
};

// A voicing, amount, thrack, air and a gain, away from every default.
const Settings shaped = { { "mode", 1.0f }, { "amount", 50.0f }, { "thrack", 60.0f }, { "air", 1.0f }, { "outGain", -3.0f } };

// Every parameter a factory preset sets: its own values, the defaults for the rest.
Settings presetSettings (const thrack::FactoryPreset& preset)
{
    Settings s;
    for (const auto& p : parameters)
    {
        float value = p.def;
        for (const auto& [id, v] : preset.values)
            if (id == p.id)
                value = v;
        s.push_back ({ p.id, value });
    }
    return s;
}

bool lv2Built()
{
    return juce::File (TARNEL_LV2_BUNDLE).getChildFile ("manifest.ttl").existsAsFile();
}

// Both formats share one session (one export a process, and as few processes as can be).
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    for (const auto format : { Format::vst3, Format::lv2 })
    {
        if (format == Format::lv2 && ! lv2Built())
            continue;
        const juce::String prefix = format == Format::vst3 ? "vst3-" : "lv2-";
        // Ardour lists every factory preset for both formats.
        list.push_back ({ format, prefix + "stereo", 2, shaped, std::nullopt, {}, true });
        // A mono track, panned hard left, where Ardour's mono panner passes it at unity gain: the
        // export's left channel is the mono render and its right channel silence.
        list.push_back ({ format, prefix + "mono", 1, shaped, std::nullopt, {} });
        list.push_back ({ format, prefix + "thrack-lane", 2, shaped, Ramp { "thrack", -100.0f, 100.0f }, {} });
        // A factory preset loaded by Ardour, for the LV2 only: Ardour 7.3 deadlocks loading a VST3
        // preset into this plug-in (its preset loader holds a lock that the restartComponent call of
        // the framework's VST3 wrapper, made from setComponentState, waits for).
        if (format == Format::lv2)
        {
            const auto& preset = *thrack::findFactoryPreset ("Snare – more crack");
            list.push_back ({ format, prefix + "preset", 2, presetSettings (preset), std::nullopt, preset.name });
        }
    }
    return list;
}

float settingOf (const Settings& s, const std::string& id)
{
    for (const auto& [key, value] : s)
        if (key == id)
            return value;
    return parameter (id).def;
}

// --- files and processes -----------------------------------------------------------------------

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager m;
    if (m.getNumKnownFormats() == 0)
        m.registerBasicFormats();
    return m;
}

juce::AudioBuffer<float> readAudio (const juce::File& f)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (f));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

bool writeFloatWav (const juce::File& f, const juce::AudioBuffer<float>& b)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (f));
    auto writer = render::createAudioWriter (wav, stream, rate, b.getNumChannels(), 32);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

std::string quote (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''").toStdString() + "'";
}

std::string findOnPath (const char* name)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::String (std::getenv ("PATH") ? std::getenv ("PATH") : ""), ":", ""))
        if (const auto f = juce::File (dir).getChildFile (name); dir.isNotEmpty() && f.existsAsFile())
            return f.getFullPathName().toStdString();
    for (const char* dir : { "/usr/bin", "/usr/local/bin" })
        if (const auto f = juce::File (dir).getChildFile (name); f.existsAsFile())
            return f.getFullPathName().toStdString();
    return {};
}

// A private X display for Ardour's runs (the plug-in connects to the display, editor or not):
// Xvfb picks a free number itself and tells it through a file.
class PrivateDisplay
{
public:
    PrivateDisplay (const juce::File& folder)
    {
        const auto numberFile = folder.getChildFile ("display");
        numberFile.deleteFile();
        const auto cmd = "Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>" + quote (numberFile.getFullPathName())
                         + " >/dev/null 2>&1 & echo $!";
        if (FILE* p = ::popen (cmd.c_str(), "r"))
        {
            char line[64] = {};
            if (std::fgets (line, sizeof (line), p) != nullptr)
                pid = std::atoi (line);
            ::pclose (p);
        }
        for (int i = 0; i < 200 && pid > 0 && name.isEmpty(); ++i)
        {
            const auto text = numberFile.loadFileAsString().trim();
            if (text.isNotEmpty() && text.containsOnly ("0123456789"))
                name = ":" + text;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }
    ~PrivateDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }
    juce::String name;

private:
    pid_t pid = -1;
};

struct Run
{
    bool crashed = false; // by a signal, or hanging until the time limit
    bool finished = false; // the script reached its end
    juce::String log;     // standard output and error together
    juce::StringArray lines (const juce::String& key) const
    {
        juce::StringArray result;
        for (const auto& l : juce::StringArray::fromLines (log))
            if (l.startsWith ("TARNEL " + key + " "))
                result.add (l.fromFirstOccurrenceOf ("TARNEL " + key + " ", false, false));
        return result;
    }
};

// --- Ardour's runs --------------------------------------------------------------------------------

class ArdourSession
{
public:
    ArdourSession (const juce::File& folder, const juce::String& displayName) : root (folder), display (displayName)
    {
        root.deleteRecursively();
        home = root.getChildFile ("home");
        home.getChildFile (".config/ardour7/export").createDirectory();
        writeExportFormat();
    }

    juce::File root, home;
    juce::String display;
    juce::StringArray notes; // what happened that a reader should know (retries)
    std::vector<Run> runs;

    juce::File sessionDir() const { return root.getChildFile ("session"); }
    juce::File exportFile (const juce::String& stage) const
    {
        // Ardour names the file itself (after the export's name or time span): the one WAV there.
        const auto files = root.getChildFile ("export-" + stage).findChildFiles (juce::File::findFiles, false, "*.wav");
        return files.size() == 1 ? files.getReference (0) : juce::File();
    }

    // Runs one stage of session.lua; a crash or a hang is retried once after `clean` undid what the
    // crashed run may have left.
    Run run (const juce::String& stage, const juce::String& job, const std::function<void()>& clean)
    {
        for (int attempt = 1;; ++attempt)
        {
            clean();
            const auto script = root.getChildFile (stage + ".lua");
            script.replaceWithText ("job = " + job + "\n" + juce::File (TARNEL_SESSION_LUA).loadFileAsString());
            const auto logFile = root.getChildFile (stage + "-" + juce::String (attempt) + ".log");
            const auto env = "env -u JACK_DEFAULT_SERVER -u SESSION_MANAGER HOME=" + quote (home.getFullPathName())
                             + " XDG_CONFIG_HOME=" + quote (home.getFullPathName() + "/.config")
                             + " XDG_CACHE_HOME=" + quote (home.getFullPathName() + "/.cache")
                             + " XDG_DATA_HOME=" + quote (home.getFullPathName() + "/.local/share") + " DISPLAY=" + display.toStdString()
                             + " LV2_PATH=" + quote (juce::File (TARNEL_LV2_BUNDLE).getParentDirectory().getFullPathName() + ":"
                                                     + juce::File (TARNEL_PRESETS_LV2_BUNDLE).getParentDirectory().getFullPathName()
                                                     + ":/usr/lib/lv2");
            const auto cmd = "cd " + quote (root.getFullPathName()) + " && " + env + " timeout -k 10 300 ardour7-lua "
                             + quote (script.getFullPathName()) + " < /dev/null > " + quote (logFile.getFullPathName()) + " 2>&1";
            const int status = std::system (cmd.c_str());
            const int code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            Run r;
            r.log = logFile.loadFileAsString();
            // timeout's 124, or 128 + the signal that ended it, even after the script's last line
            r.crashed = code == 124 || code >= 128;
            r.finished = ! r.crashed && code == 0 && r.log.contains ("TARNEL DONE");
            if (! r.crashed || attempt == 2)
            {
                runs.push_back (r);
                if (r.crashed)
                {
                    notes.add (stage + ": Ardour crashed again (exit " + juce::String (code) + ")");
                    std::cout << "[ NOTE     ] " << notes.strings.getLast() << std::endl;
                }
                return r;
            }
            notes.add (stage + ": Ardour crashed or hung (exit " + juce::String (code)
                       + "); its output is discarded and the run retried once");
            std::cout << "[ NOTE     ] " << notes.strings.getLast() << std::endl;
        }
    }

private:
    // 32-bit float WAV at the session's rate, no dither, no normalising, no added or trimmed silence:
    // Ardour's own "BWAV 32float Export" format (from its installed export folder, beside
    // bin/ardour7-lua), under a name and id of the test's, without the broadcast chunk, and with
    // every choice the comparison relies on set outright.
    void writeExportFormat()
    {
        const auto dir = home.getChildFile (".config/ardour7/export");
        const auto shipped = juce::File (findOnPath ("ardour7-lua")).getParentDirectory().getSiblingFile ("share")
                                 .getChildFile ("ardour7/export/BWAV 32float Export.format");
        auto format = juce::parseXML (shipped);
        if (format == nullptr)
        {
            ADD_FAILURE() << "cannot read Ardour's export format " << shipped.getFullPathName();
            return;
        }
        format->setAttribute ("name", "Tarnel test float");
        format->setAttribute ("id", "5d0c3a52-7a61-4b1e-9d55-2f3b8c1e6a01");
        if (auto* encoding = format->getChildByName ("Encoding"))
            encoding->setAttribute ("name", "WAV");
        const std::pair<const char*, const char*> options[] = {
            { "sample-format", "SF_Float" }, { "dithering", "D_None" }, { "tag-metadata", "false" },
            { "tag-support", "false" },      { "broadcast-info", "false" },
        };
        if (auto* encodingOptions = format->getChildByName ("EncodingOptions"))
            for (const auto& [name, value] : options)
                if (auto* option = encodingOptions->getChildByAttribute ("name", name))
                    option->setAttribute ("value", value);
        if (auto* processing = format->getChildByName ("Processing"))
        {
            if (auto* normalize = processing->getChildByName ("Normalize"))
                normalize->setAttribute ("enabled", "false");
            if (auto* silence = processing->getChildByName ("Silence"))
                for (auto* end : silence->getChildIterator())
                    for (auto* step : end->getChildIterator())
                        step->setAttribute ("enabled", "false");
        }
        format->writeTo (dir.getChildFile ("tarnel-test.format"));
        dir.getChildFile ("tarnel-test.preset").replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5d0c3a52-7a61-4b1e-9d55-2f3b8c1e6a02" name="Tarnel test">
  <ExportFormat id="5d0c3a52-7a61-4b1e-9d55-2f3b8c1e6a01"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)");
    }
};

int sessionLength() { return (int) scenarios().size() * slotLength; }
int recordLength() { return sessionLength() + 12000; } // recorded, then overwritten

juce::String luaString (const juce::String& s)
{
    return "\"" + s.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// The job session.lua carries out, as a Lua table.
juce::String job (const juce::String& stage, const ArdourSession& s)
{
    juce::String t = "{\n  stage = " + luaString (stage) + ", rate = " + juce::String ((int) rate) + ", cycle = " + juce::String (cycle)
                     + ",\n  dir = " + luaString (s.sessionDir().getFullPathName()) + ", name = \"tarnel\""
                     + ", record = " + juce::String (recordLength()) + ", length = " + juce::String (sessionLength())
                     + ",\n  exports = " + luaString (s.root.getChildFile ("export-" + stage).getFullPathName()) + ",\n  params = {";
    for (const auto& p : parameters)
        t << " { id = " << luaString (p.id) << ", name = " << luaString (p.name) << " },";
    t << " },\n  presets = {";
    for (const auto& preset : thrack::factoryPresets())
        t << " " << luaString (preset.name) << ",";
    t << " },\n  tracks = {\n";
    int slotStart = 0;
    for (const auto& sc : scenarios())
    {
        const auto format = sc.format;
        t << "    { name = " << luaString (sc.track) << ", channels = " << sc.channels << ", format = " << luaString (formatName (format))
          << ", plugin = " << luaString (format == Format::vst3 ? "VA Tarnel" : "https://velmora.audio/plugins/tarnel") << ", settings = {";
        for (const auto& [id, value] : sc.preset.isEmpty() ? sc.settings : Settings {})
        {
            const auto& p = parameter (id);
            t << " { id = " << luaString (p.id) << ", name = " << luaString (p.name) << ", value = "
              << juce::String (toArdour (format, p, value), 9) << " },";
        }
        t << " }";
        if (sc.ramp)
        {
            const auto& p = parameter (sc.ramp->id);
            t << ", ramp = { id = " << luaString (p.id) << ", name = " << luaString (p.name)
              << ", from = " << juce::String (toArdour (format, p, sc.ramp->from), 9)
              << ", to = " << juce::String (toArdour (format, p, sc.ramp->to), 9) << ", start = " << (slotStart + pad)
              << ", stop = " << (slotStart + pad + loopLength) << " }";
        }
        if (sc.preset.isNotEmpty())
            t << ", preset = " << luaString (sc.preset);
        if (sc.listPresets)
            t << ", list_presets = true";
        t << ", pan_left = " << (sc.channels == 1 ? "true" : "false") << " },\n";
        slotStart += slotLength;
    }
    return t + "  },\n}\n";
}

// A track's input: the demo drum loop's first two bars in its slot, with 0.5 s of silence before
// and after, and silence in the other slots.
juce::AudioBuffer<float> testSignal (int channels, int slotStart)
{
    const auto loop = render::makeDemoLoop();
    juce::AudioBuffer<float> s (channels, sessionLength());
    s.clear();
    for (int c = 0; c < channels; ++c)
        s.copyFrom (c, slotStart + pad, loop, c, 0, loopLength);
    return s;
}

// Largest difference over samples [from, from + length); a missing channel of `b` reads as silence.
float largestDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB, int from,
                         int length)
{
    float d = 0.0f;
    for (int i = from; i < from + length; ++i)
        d = std::max (d, std::abs (a.getSample (channelA, i) - (b.getNumChannels() > channelB ? b.getSample (channelB, i) : 0.0f)));
    return d;
}

// Largest change from one sample to the next in [from, from + length), over every channel; -1 if
// anything there is not finite.
float largestStep (const juce::AudioBuffer<float>& b, int from, int length)
{
    float step = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < from + length; ++i)
        {
            if (! std::isfinite (b.getSample (c, i)))
                return -1.0f;
            if (i > from)
                step = std::max (step, std::abs (b.getSample (c, i) - b.getSample (c, i - 1)));
        }
    return step;
}

// tarnel-render at the given settings (or with the named factory preset), in Ardour's block size,
// aligned (latency compensated).
juce::AudioBuffer<float> renderWithTool (const juce::File& folder, const juce::String& name, const juce::AudioBuffer<float>& in,
                                        const Settings& settings, const juce::String& preset = {})
{
    const auto input = folder.getChildFile (name + "-in.wav"), output = folder.getChildFile (name + "-rendered.wav");
    if (! writeFloatWav (input, in))
        return {};
    std::string cmd = quote (TARNEL_RENDER_TOOL) + " " + quote (input.getFullPathName()) + " -o " + quote (output.getFullPathName())
                      + " --float --block " + std::to_string (cycle);
    if (preset.isNotEmpty())
        cmd += " --preset " + quote (preset);
    for (const auto& [id, value] : preset.isEmpty() ? settings : Settings {})
    {
        const auto& p = parameter (id);
        cmd += p.isSwitch ? std::string (" ") + p.option + (value > 0.5f ? "=on" : "=off")
                          : std::string (" ") + p.option + " " + juce::String (value).toStdString();
    }
    cmd += " > " + quote (folder.getChildFile (name + "-render.log").getFullPathName()) + " 2>&1";
    if (std::system (cmd.c_str()) != 0)
        return {};
    return readAudio (output);
}

// The plug-in hosted here, in Ardour's block size, with one parameter following a ramp that is
// read once a block, `readAt` samples after the block's start; aligned by its latency.
juce::AudioBuffer<float> renderRamp (const juce::AudioBuffer<float>& in, const Settings& settings, const Ramp& ramp, int slotStart, int readAt = 0)
{
    ThrackAudioProcessor p;
    p.setPlayConfigDetails (in.getNumChannels(), in.getNumChannels(), rate, cycle);
    for (const auto& [id, value] : settings)
        if (auto* param = p.parameters.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    auto* moving = p.parameters.getParameter (ramp.id);
    p.prepareToPlay (rate, cycle);
    const int total = in.getNumSamples() + latency;
    juce::AudioBuffer<float> out (in.getNumChannels(), total);
    out.clear();
    for (int c = 0; c < in.getNumChannels(); ++c)
        out.copyFrom (c, 0, in, c, 0, in.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += cycle)
    {
        const double x = juce::jlimit (0.0, 1.0, (double) (start + readAt - slotStart - pad) / loopLength);
        moving->setValueNotifyingHost (moving->convertTo0to1 ((float) (ramp.from + x * (ramp.to - ramp.from))));
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, std::min (cycle, total - start));
        p.processBlock (view, midi);
    }
    juce::AudioBuffer<float> aligned (in.getNumChannels(), in.getNumSamples());
    for (int c = 0; c < in.getNumChannels(); ++c)
        aligned.copyFrom (c, 0, out, c, latency, in.getNumSamples());
    return aligned;
}

// Lines in which Ardour complains about the plug-in (or about plug-ins and their messages at all).
juce::StringArray complaints (const juce::String& log)
{
    juce::StringArray found;
    for (const auto& line : juce::StringArray::fromLines (log))
    {
        const auto l = line.toLowerCase();
        const bool complaint = l.contains ("error") || l.contains ("warning") || l.contains ("fail") || l.contains ("crash")
                               || l.contains ("cannot") || l.contains ("could not") || l.contains ("assert");
        const bool aboutUs = l.contains ("tarnel") || l.contains ("velmora") || l.contains ("plugin") || l.contains ("plug-in")
                             || l.contains ("lv2") || l.contains ("vst") || l.contains ("patch:") || l.contains ("property")
                             || l.contains ("latency");
        if (complaint && aboutUs && ! line.startsWith ("TARNEL "))
            found.add (line);
    }
    return found;
}

std::map<std::string, double> reportedParameters (Format format, const Run& run, const juce::String& track)
{
    std::map<std::string, double> values;
    for (const auto& l : run.lines ("PARAM"))
    {
        const auto words = juce::StringArray::fromTokens (l, "\t", "");
        if (words.size() == 3 && words[0] == track)
            for (const auto& p : parameters)
                if (words[1] == p.id)
                    values[p.id] = fromArdour (format, p, words[2].getDoubleValue());
    }
    return values;
}

void sessionInArdour()
{
    const juce::File work (TARNEL_DAW_WORK);
    work.createDirectory();
    PrivateDisplay x (work);
    ASSERT_TRUE (x.name.isNotEmpty()) << "Xvfb did not start";

    ArdourSession s (work.getChildFile ("session"), x.name);
    s.root.createDirectory();

    // VST3: Ardour finds bundles in ~/.vst3, and its Lua tool only knows what its scanner wrote.
    {
        const auto link = s.home.getChildFile (".vst3/VA Tarnel.vst3");
        link.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File (TARNEL_VST3_BUNDLE).createSymbolicLink (link, true));
        // The factory presets where Ardour looks for a VST3's presets: ~/.vst3/presets/<vendor>/<plug-in>.
        const juce::File presets (TARNEL_PRESETS_VST3_DIR);
        ASSERT_EQ (presets.getNumberOfChildFiles (juce::File::findFiles, "*.vstpreset"), (int) thrack::factoryPresets().size());
        ASSERT_TRUE (presets.copyDirectoryTo (s.home.getChildFile (".vst3/presets/Velmora Audio/VA Tarnel")));
        const auto cmd = "cd " + quote (s.root.getFullPathName()) + " && env HOME=" + quote (s.home.getFullPathName())
                         + " XDG_CONFIG_HOME=" + quote (s.home.getFullPathName() + "/.config") + " XDG_CACHE_HOME="
                         + quote (s.home.getFullPathName() + "/.cache") + " DISPLAY=" + x.name.toStdString()
                         + " LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 10 120 /usr/lib/ardour7/ardour-vst3-scanner "
                         + quote (link.getFullPathName()) + " > vst3-scan.log 2>&1";
        const auto scanLog = s.root.getChildFile ("vst3-scan.log");
        ASSERT_EQ (std::system (cmd.c_str()), 0) << scanLog.loadFileAsString();
        EXPECT_TRUE (complaints (scanLog.loadFileAsString()).isEmpty()) << "Ardour's VST3 scanner complained:\n" << scanLog.loadFileAsString();
    }

    // 1. A session with a track for each scenario, recorded, then its takes overwritten.
    const auto record = s.run ("record", job ("record", s), [&] { s.sessionDir().deleteRecursively(); });
    ASSERT_TRUE (record.finished) << record.log;
    std::map<juce::String, juce::AudioBuffer<float>> inputs;
    for (int k = 0; k < (int) scenarios().size(); ++k)
        inputs[scenarios()[(size_t) k].track] = testSignal (scenarios()[(size_t) k].channels, k * slotLength);
    for (const auto& l : record.lines ("SOURCE"))
    {
        const auto words = juce::StringArray::fromTokens (l, "\t", "");
        ASSERT_EQ (words.size(), 4) << l;
        const auto& track = words[0];
        const int channel = words[1].getIntValue(), length = words[2].getIntValue();
        ASSERT_TRUE (inputs.count (track)) << l;
        ASSERT_GE (length, sessionLength()) << "recorded too little: " << l;
        juce::AudioBuffer<float> take (1, length);
        take.clear();
        take.copyFrom (0, 0, inputs[track], channel, 0, sessionLength());
        ASSERT_TRUE (writeFloatWav (juce::File (words[3]), take)) << words[3];
    }
    int channels = 0;
    for (const auto& sc : scenarios())
        channels += sc.channels;
    ASSERT_EQ (record.lines ("SOURCE").size(), channels) << record.log;

    // 2. The plug-in inserted and set, exported, the session saved as "configured".
    const auto first = s.run ("first", job ("first", s), [&] {
        s.root.getChildFile ("export-first").deleteRecursively();
        s.sessionDir().getChildFile ("configured.ardour").deleteFile();
    });
    ASSERT_TRUE (first.finished) << first.log;

    // 3. The saved session opened in a new Ardour process and exported again.
    const auto again = s.run ("reload", job ("reload", s), [&] { s.root.getChildFile ("export-reload").deleteRecursively(); });
    ASSERT_TRUE (again.finished) << again.log;

    for (const auto& r : s.runs)
        EXPECT_TRUE (complaints (r.log).isEmpty()) << "Ardour complained:\n" << complaints (r.log).joinIntoString ("\n");

    const auto exported = readAudio (s.exportFile ("first"));
    const auto reloaded = readAudio (s.exportFile ("reload"));
    ASSERT_EQ (exported.getNumSamples(), sessionLength()) << s.exportFile ("first").getFullPathName();
    ASSERT_EQ (exported.getNumChannels(), 2);
    ASSERT_EQ (reloaded.getNumSamples(), sessionLength()) << s.exportFile ("reload").getFullPathName();
    ASSERT_EQ (reloaded.getNumChannels(), 2);

    const auto scs = scenarios();
    for (size_t k = 0; k < scs.size(); ++k)
    {
        const auto& sc = scs[k];
        const auto format = sc.format;
        const int slot = (int) k * slotLength;
        SCOPED_TRACE (juce::String (formatName (format)) + " track \"" + sc.track + "\"");
        const auto& in = inputs[sc.track];

        // What Ardour reports for the plug-in: its latency, its channels, every parameter.
        for (const Run* r : { &first, &again })
        {
            const bool reload = r == &again;
            const char* when = reload ? "after the reload" : "as set";
            int reportedLatency = -1;
            juce::String io;
            for (const auto& l : r->lines ("PLUGIN"))
            {
                const auto words = juce::StringArray::fromTokens (l, "\t", "");
                if (words.size() == 7 && words[0] == sc.track)
                {
                    reportedLatency = words[1].getIntValue();
                    io = "insert " + words[2] + " in; plug-in " + words[4] + " in, " + words[5] + " out; " + words[6] + " instance";
                }
            }
            EXPECT_EQ (reportedLatency, latency) << when;
            // One instance, fed the track's channels. Ardour 7.3 runs a VST3 in the layout it
            // starts with (stereo here) and JUCE's LV2 has stereo ports only: on a mono track the
            // plug-in gets the track's signal on its first input (the sound below is the mono render).
            EXPECT_EQ (io, "insert " + juce::String (sc.channels) + " in; plug-in 2 in, 2 out; 1 instance") << when;

            const auto values = reportedParameters (format, *r, sc.track);
            for (const auto& p : parameters)
            {
                if (format == Format::vst3 && std::string (p.id) == "bypass")
                    continue; // a VST3's bypass is Ardour's own plug-in bypass, not a control of it
                if (sc.ramp && sc.ramp->id == std::string (p.id))
                    continue; // follows its lane
                ASSERT_TRUE (values.count (p.id)) << when << ": Ardour reports no " << p.id << "\n" << r->log;
                EXPECT_NEAR (values.at (p.id), settingOf (sc.settings, p.id), 1.0e-3 * (p.max - p.min)) << when << ": " << p.id;
            }
        }

        if (sc.listPresets)
        {
            // Ardour lists every factory preset for the plug-in.
            juce::StringArray listed;
            for (const auto& l : first.lines ("PRESET"))
                if (const auto words = juce::StringArray::fromTokens (l, "\t", ""); words.size() >= 2 && words[0] == sc.track)
                    listed.add (words[1]);
            for (const auto& preset : thrack::factoryPresets())
                EXPECT_TRUE (listed.contains (preset.name)) << "Ardour does not list \"" << preset.name << "\"; it lists:\n"
                                                            << listed.joinIntoString ("\n");
        }
        if (sc.preset.isNotEmpty())
        {
            EXPECT_TRUE (first.lines ("LOADED").contains (sc.track + "\t" + sc.preset)) << first.log;
        }

        // The reopened session sounds the same.
        EXPECT_LE (largestDifference (exported, 0, reloaded, 0, slot, slotLength), 1.0e-6f) << "reloaded session, left";
        EXPECT_LE (largestDifference (exported, 1, reloaded, 1, slot, slotLength), 1.0e-6f) << "reloaded session, right";

        if (! sc.ramp)
        {
            // A mono track is panned hard left: its render in the left channel, silence in the right.
            const auto reference = renderWithTool (s.root, sc.track, in, sc.settings, sc.preset);
            ASSERT_EQ (reference.getNumSamples(), sessionLength());
            const float left = largestDifference (exported, 0, reference, 0, slot, slotLength);
            const float right = largestDifference (exported, 1, reference, sc.channels == 2 ? 1 : 99, slot, slotLength);
            EXPECT_LE (left, 1.0e-4f) << "against tarnel-render, left";
            EXPECT_LE (right, 1.0e-4f) << (sc.channels == 2 ? "against tarnel-render, right" : "right channel of a hard-left mono track");
            std::cout << "[ MEASURED ] " << formatName (format) << " " << sc.track << ": largest difference from tarnel-render "
                      << std::max (left, right) << std::endl;
        }
        else
        {
            // Automation: the lane plays (the export differs from the static setting), stays finite,
            // and moves no faster than the same ramp read once a block by a host of ours: at the
            // block's start for the LV2, at its end for the VST3 (the framework's VST3 wrapper
            // applies the last of the values a host queues for a block), which is where each
            // export's largest step matches ours.
            const auto still = renderWithTool (s.root, sc.track + "-still", in, sc.settings);
            const auto ramped = renderRamp (in, sc.settings, *sc.ramp, slot, format == Format::vst3 ? cycle : 0);
            ASSERT_EQ (still.getNumSamples(), sessionLength());
            const float fromStill = std::max (largestDifference (exported, 0, still, 0, slot, slotLength),
                                              largestDifference (exported, 1, still, 1, slot, slotLength));
            EXPECT_GT (fromStill, 0.05f) << "the lane changes the sound";
            const float step = largestStep (exported, slot, slotLength), referenceStep = largestStep (ramped, slot, slotLength);
            EXPECT_GE (step, 0.0f) << "not finite";
            EXPECT_LE (step, referenceStep * 1.01f + 1.0e-4f) << "largest step in Ardour against a ramp read once a block";
            std::cout << "[ MEASURED ] " << formatName (format) << " " << sc.track << ": largest step " << step << " (own host "
                      << referenceStep << "), difference from own host "
                      << std::max (largestDifference (exported, 0, ramped, 0, slot, slotLength),
                                   largestDifference (exported, 1, ramped, 1, slot, slotLength))
                      << ", from the still setting " << fromStill << std::endl;
        }
    }
}
} // namespace

TEST (ArdourSession, Vst3AndLv2)
{
    sessionInArdour();
}

#if defined(__has_feature)
  #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    #define TARNEL_SANITIZED 1
  #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  #define TARNEL_SANITIZED 1
#endif

// Why this test cannot run here, or nothing.
static std::string skipReason()
{
#ifdef TARNEL_SANITIZED
    return "a sanitizer build (Ardour cannot load bundles that need the sanitizer runtime)";
#else
    if (findOnPath ("ardour7-lua").empty())
        return "Ardour 7 is not installed (no ardour7-lua; Debian's package \"ardour\" brings it)";
    if (findOnPath ("Xvfb").empty())
        return "Xvfb is not installed (Ardour runs under a private virtual display)";
    return {};
#endif
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (const auto reason = skipReason(); ! reason.empty())
    {
        std::cout << "SKIPPED: " << reason << std::endl;
        return 77; // ctest's SKIP_RETURN_CODE for this test
    }
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
