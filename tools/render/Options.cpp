#include "Options.h"

#include <cmath>
#include <cstdlib>

#include "SndFile.h"
#include "RenderCore.h"
#include "family/ExactlyEqual.h"
#include "plugin/FactoryPresets.h"

namespace render
{
namespace
{
// Option names compare without case, dashes or underscores: --in-gain, --inGain and --ingain are one.
juce::String squash (const juce::String& s)
{
    // Spaces go too, because choice names are compared this way as well: "Vox 2" and vox-2 both
    // become vox2.
    return s.toLowerCase().removeCharacters ("-_ ");
}

struct ParameterOption
{
    // Must be spelled as squash() leaves it, in lower case without dashes, or no argument will
    // ever match.
    const char* squashed;
    // Passed to the processor's parameter lookup, so its capitals matter.
    const char* id;
    // A switch may stand without a value and then means "on".
    bool isSwitch;
};

// Searched only after the tool's own options, so an entry named like one of those, "raw" for
// instance, would never be reached.
const ParameterOption parameterOptions[] = {
    { "mode", "mode", false },       { "amount", "amount", false },     { "thrack", "thrack", false },
    { "air", "air", true },          { "ingain", "inGain", false },     { "outgain", "outGain", false },
    { "gainmatch", "gainMatch", true }, { "bypass", "bypass", true },   { "delta", "delta", true },
};

bool parseNumber (juce::String text, const juce::String& unit, double& value)
{
    text = text.trim();
    if (unit.isNotEmpty() && text.endsWithIgnoreCase (unit))
        text = text.dropLastCharacters (unit.length()).trimEnd();
    return parseDecimal (text, value);
}

// Leaves `value` alone when the word is not recognised.
bool parseSwitch (const juce::String& text, float& value)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "1" || t == "true" || t == "yes")
        value = 1.0f;
    else if (t == "off" || t == "0" || t == "false" || t == "no")
        value = 0.0f;
    else
        return false;
    return true;
}

// Whole limits are printed without decimals and others with one, to keep the range in error
// messages short.
juce::String limitText (float v)
{
    return juce::String (v, family::exactlyEqual (v, std::floor (v)) ? 0 : 1);
}
} // namespace

bool parseDecimal (const juce::String& text, double& value)
{
    // Digits with an optional sign, point and exponent, nothing else: strtod alone would also take
    // "0x10" for 16, "inf" and "nan", and the locale's own spellings.
    const auto* p = text.toRawUTF8();
    const char* const begin = p;
    auto digits = [&p] {
        const char* from = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        return p > from;
    };
    if (*p == '+' || *p == '-')
        ++p;
    bool any = digits();
    if (*p == '.')
    {
        ++p;
        any = digits() || any;
    }
    if (! any)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! digits())
            return false;
    }
    if (*p != '\0')
        return false;
    // strtod must take it all too (a locale whose decimal point is not '.' would stop it short).
    char* end = nullptr;
    value = std::strtod (begin, &end);
    return end == p && std::isfinite (value);
}

bool parseCommandLine (const juce::StringArray& args, CommandLine& result, juce::String& error)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            result.inputs.add (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // --name=value or --name value; short options -o, -h and -j (also as -j4).
        juce::String name = arg.startsWith ("--") ? arg.substring (2) : arg.substring (1);
        if (! arg.startsWith ("--") && name.startsWith ("j") && name.length() > 1 && name.substring (1).containsOnly ("0123456789"))
            name = "j=" + name.substring (1);
        juce::String attached;
        const bool hasAttached = name.containsChar ('=');
        if (hasAttached)
        {
            attached = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
        }
        const auto key = squash (name);
        const auto spelled = arg.upToFirstOccurrenceOf ("=", false, false);
        if (! arg.startsWith ("--") && key != "o" && key != "h" && key != "j")
        {
            error = "unknown option " + spelled + " (see --help)";
            return false;
        }

        auto takeValue = [&] (juce::String& into) {
            if (hasAttached)
            {
                into = attached;
                return true;
            }
            if (i + 1 >= args.size())
            {
                error = spelled + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        auto noValue = [&] {
            if (hasAttached)
                error = spelled + " takes no value";
            return ! hasAttached;
        };

        if (key == "o" || key == "output" || key == "out")
        {
            if (! takeValue (result.output))
                return false;
        }
        else if (key == "h" || key == "help")
            result.help = true;
        else if (key == "version")
            result.version = true;
        else if (key == "state")
        {
            if (! takeValue (result.statePath))
                return false;
        }
        else if (key == "preset")
        {
            if (! takeValue (result.preset))
                return false;
            if (result.preset.trim().isEmpty())
            {
                error = spelled + " needs a name (--list-presets lists them)";
                return false;
            }
        }
        else if (key == "listpresets")
        {
            if (! noValue())
                return false;
            result.listPresets = true;
        }
        else if (key == "savestate")
        {
            if (! takeValue (result.saveStatePath))
                return false;
        }
        else if (key == "block" || key == "blocksize")
        {
            juce::String text;
            if (! takeValue (text))
                return false;
            double v = 0.0;
            if (! parseNumber (text, {}, v) || ! family::exactlyEqual (v, std::floor (v)))
            {
                error = spelled + " " + text + ": expected a whole number of samples (1 to " + juce::String (maxBlockSize) + ")";
                return false;
            }
            if (v < 1.0 || v > maxBlockSize)
            {
                error = spelled + " " + text + " is out of range (1 to " + juce::String (maxBlockSize) + ")";
                return false;
            }
            result.blockSize = (int) v;
        }
        else if (key == "format")
        {
            if (! takeValue (result.format))
                return false;
            if (containerForName (result.format) == nullptr)
            {
                error = spelled + " " + result.format + ": expected " + containerNames();
                return false;
            }
        }
        else if (key == "bits" || key == "j" || key == "jobs")
        {
            juce::String text;
            if (! takeValue (text))
                return false;
            double v = 0.0;
            const bool whole = parseNumber (text, {}, v) && family::exactlyEqual (v, std::floor (v));
            if (key == "bits")
            {
                if (! whole || (v != 16.0 && v != 24.0 && v != 32.0))
                {
                    error = spelled + " " + text + ": expected 16, 24 or 32 (--float for 32-bit float)";
                    return false;
                }
                result.bits = (int) v;
            }
            else
            {
                if (! whole || v < 1.0 || v > maxFilesInFlight)
                {
                    error = spelled + " " + text + ": expected a number of files at once, 1 to " + juce::String (maxFilesInFlight);
                    return false;
                }
                result.jobs = (int) v;
            }
        }
        else if (key == "quality")
        {
            juce::String text;
            if (! takeValue (text))
                return false;
            double v = 0.0;
            if (! parseNumber (text, {}, v) || v < 0.0 || v > 10.0)
            {
                error = spelled + " " + text + ": expected 0 (smallest file) to 10 (best sound)";
                return false;
            }
            result.quality = v;
        }
        else if (key == "raw" || key == "float" || key == "demo" || key == "force")
        {
            if (! noValue())
                return false;
            (key == "raw" ? result.raw : key == "float" ? result.floatOut : key == "demo" ? result.demo : result.force) = true;
        }
        else
        {
            const ParameterOption* match = nullptr;
            for (const auto& p : parameterOptions)
                if (key == p.squashed)
                    match = &p;
            if (match == nullptr)
            {
                error = "unknown option " + spelled + " (see --help)";
                return false;
            }
            CommandLine::Value v { match->id, spelled, "on" };
            // A switch alone turns it on; --air=off turns it off (e.g. over a loaded state).
            if ((! match->isSwitch || hasAttached) && ! takeValue (v.text))
                return false;
            result.values.push_back (v);
        }
    }
    return true;
}

bool resolveValues (const CommandLine& commandLine, ThrackAudioProcessor& reference,
                    std::vector<std::pair<juce::String, float>>& values, juce::String& error)
{
    values.clear();
    if (commandLine.preset.isNotEmpty())
    {
        // A preset stands for the whole plug-in, as a saved state does: one or the other.
        if (commandLine.statePath.isNotEmpty())
        {
            error = "--preset and --state both set the whole plug-in; give one of them";
            return false;
        }
        const auto* preset = thrack::findFactoryPreset (commandLine.preset);
        if (preset == nullptr)
        {
            juce::StringArray names;
            for (const auto& p : thrack::factoryPresets())
                names.add ("\"" + p.name + "\"");
            error = "--preset \"" + commandLine.preset + "\": no such factory preset; there are " + names.joinIntoString (", ");
            return false;
        }
        values = preset->values;
    }
    for (const auto& v : commandLine.values)
    {
        auto* parameter = reference.parameters.getParameter (v.id);
        if (parameter == nullptr)
        {
            error = v.option + ": the plug-in has no parameter \"" + v.id + "\"";
            return false;
        }
        float plain = 0.0f;

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            const auto& names = choice->choices;
            juce::StringArray accepted;
            int index = -1;
            for (int i = 0; i < names.size(); ++i)
            {
                accepted.add (squash (names[i]));
                if (squash (v.text) == squash (names[i]))
                    index = i;
            }
            double number = 0.0;
            if (index < 0 && parseNumber (v.text, {}, number) && family::exactlyEqual (number, std::floor (number)) && number >= 0.0
                && number < names.size())
                index = (int) number;
            if (index < 0)
            {
                error = v.option + " " + v.text + ": expected " + accepted.joinIntoString (", ") + " or 0 to "
                        + juce::String (names.size() - 1);
                return false;
            }
            plain = (float) index;
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            if (! parseSwitch (v.text, plain))
            {
                error = v.option + "=" + v.text + ": expected on or off";
                return false;
            }
        }
        else
        {
            const auto range = parameter->getNormalisableRange();
            const auto unit = parameter->getLabel();
            const auto rangeText = "(" + limitText (range.start) + " to " + limitText (range.end)
                                   + (unit.isNotEmpty() ? " " + unit : juce::String()) + ")";
            double number = 0.0;
            if (! parseNumber (v.text, unit, number))
            {
                error = v.option + " " + v.text + ": expected a number " + rangeText;
                return false;
            }
            if (number < range.start || number > range.end)
            {
                error = v.option + " " + v.text + " is out of range " + rangeText;
                return false;
            }
            plain = (float) number;
        }
        values.emplace_back (v.id, plain);
    }
    return true;
}

juce::String presetListText()
{
    int width = 0;
    for (const auto& p : thrack::factoryPresets())
        width = juce::jmax (width, p.name.length());
    juce::String text;
    for (const auto& p : thrack::factoryPresets())
        text << p.name << juce::String::repeatedString (" ", width + 2 - p.name.length()) << p.description << "\n";
    return text;
}

const char* usageText()
{
    return R"(usage: tarnel-render IN.wav -o OUT.wav [options]
       tarnel-render IN1.wav IN2.flac ... -o FOLDER [-j N] [options]
       tarnel-render --demo [-o demo.wav] [options]

Renders audio files through the VA Tarnel transient shaper, as a DAW plays them.

Plug-in settings (by readable name or parameter ID, e.g. --in-gain or --inGain):
  --mode M          kick, snare, toms, vox, vox2, or 0 to 4          (default kick)
  --amount A        tone curve and harmonics, 0 to 100 %            (default 0)
  --thrack T        -100 (sustain) to 100 (attack)                  (default 0)
  --air             switch the air stage on (--air=off switches it off)
  --in-gain DB      input gain, -24 to 24 dB                        (default 0)
  --out-gain DB     output gain, -24 to 24 dB                       (default 0)
  --gain-match      match the output loudness to the input
  --delta           output only what the plug-in changes
  --bypass          bypass (the output is the input)
  --state FILE      load a saved plug-in state first; options above override it
  --preset NAME     start from a factory preset instead ("Snare – more crack", or
                    snare-more-crack); options above override it
  --list-presets    list the factory presets and what they do
  --save-state FILE write the resulting plug-in state (works without input files)

Rendering:
  -o, --output P    output file, its format by its name (.wav, .aif, .flac, .ogg, .opus,
                    .mp3, .w64, .caf, .rf64), or a folder for several inputs
  -j, --jobs N      render N files at once, 1 to 32 (default: one per core)
  --format F        a batch's output format: wav, aiff, flac, ogg, opus, mp3, w64, caf,
                    rf64 (default: each input's own)
  --bits B          16, 24 or 32-bit samples for WAV, AIFF, FLAC (up to 24), W64, CAF, RF64
  --float           32-bit float samples (WAV, W64, CAF, RF64)
  --quality Q       lossy formats, 0 (smallest) to 10 (best); default 9 for MP3 (VBR,
                    about 190 kbps stereo), 6 for Ogg Vorbis, 3 for Opus (about 160 kbps)
  --block N         block size handed to the plug-in, 1 to 8192 (default 512)
  --raw             keep the plug-in's 2.5 ms look-ahead delay (default: compensated,
                    output aligned sample for sample with the input, same length)
  --force           replace outputs that are read-only (others are replaced anyway)
  --demo            render a built-in drum loop and print what changed
  -h, --help        this text
  --version         the version

Inputs are WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, W64, CAF or RF64, mono or stereo, at any
sample rate; outputs keep the input's rate and channels (Opus is written at 8, 12, 16, 24 or
48 kHz only). WAV and AIFF outputs are 24-bit unless --bits or --float say otherwise; the
other formats keep the input's sample format where they can hold it (FLAC 16 in, FLAC 16
out) and 24-bit otherwise. In a batch, each output takes its input's name and format (a .wav
name for --float from AIFF, the --format's extension with --format). The outputs of a batch
are the same, byte for byte, whatever -j is. Files are written under a temporary name and
renamed when complete, so a failed or interrupted run never leaves a partial file or harms
an existing one; an output that is a symbolic link is written to the file it points at.
Numbers are decimal (--thrack 16, not 0x10).
)";
}
} // namespace render
