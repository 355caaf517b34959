// tarnel-snapshot: pictures of the plug-in's real editor without a DAW. See usage below.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../render/Demo.h"
#include "../render/Options.h"
#include "../render/RenderCore.h"
#include "family/Preferences.h"
#include "family/ScalingEditor.h"
#include "plugin/PluginEditor.h"

namespace
{
// Code 2 covers whatever is wrong with the command line, including an output name without .png and
// a --set value that does not resolve. Code 1 is for a run that fails later.
constexpr int exitFailure = 1, exitUsage = 2;

// Printed as it stands. The defaults and the scale range are repeated here by hand, so a change in
// Options or parse() needs the same change in this text.
const char* usage = R"(usage: tarnel-snapshot [options] [AUDIO.wav]

Writes a PNG picture of the VA Tarnel editor window, drawn by the plug-in's own code.

  -o, --output FILE   the picture to write                        (default tarnel.png)
  --light, --dark     the theme                                   (default light)
  --scale S           window scale, 0.7 to 2.5                    (default 1.0)
  --set ID=VALUE      a parameter by its ID, as tarnel-render takes it, for example
                      --set mode=snare --set thrack=-40 --set air=on (repeatable)
  --demo              play the generated drum loop of tarnel-render --demo first
  --at SECONDS        stop the audio after this many seconds      (default: its end)
  --force             replace a picture that is read-only
  -h, --help          this text

With an audio file (WAV or AIFF, mono or stereo) or --demo, the audio runs through the plug-in
first and the meters show what it left behind, as they would on screen at that moment.
Your own preference files are neither read nor changed. Set VA_PICTURE=1 for the meters'
picture mode.
)";

// Returns the code instead of exiting, so callers can write `return fail (...)` and the
// destructors still run; std::exit() would skip them and leave the private home folder behind.
int fail (const juce::String& message, int code = exitFailure)
{
    std::fprintf (stderr, "tarnel-snapshot: %s\n", message.toRawUTF8());
    return code;
}

struct Options
{
    juce::File output { juce::File::getCurrentWorkingDirectory().getChildFile ("tarnel.png") };
    juce::String audioPath;
    bool dark = false, demo = false, help = false, force = false;
    double scale = 1.0;
    double at = -1.0; // seconds; below 0 for the whole audio
    render::CommandLine values; // only its `values` are used
};

bool parseDouble (const juce::String& text, double& value)
{
    return render::parseDecimal (text.trim(), value);
}

bool parse (const juce::StringArray& args, Options& o, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto next = [&] (juce::String& into) {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        juce::String v;
        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "--light" || a == "--dark")
            o.dark = a == "--dark";
        else if (a == "--demo")
            o.demo = true;
        else if (a == "--force")
            o.force = true;
        else if (a == "-o" || a == "--output")
        {
            if (! next (v))
                return false;
            o.output = juce::File::getCurrentWorkingDirectory().getChildFile (v);
        }
        else if (a == "--scale")
        {
            if (! next (v))
                return false;
            if (! parseDouble (v, o.scale) || o.scale < 0.7 || o.scale > 2.5)
            {
                error = "--scale " + v + ": expected a number from 0.7 to 2.5";
                return false;
            }
        }
        else if (a == "--at")
        {
            if (! next (v))
                return false;
            if (! parseDouble (v, o.at) || o.at < 0.0)
            {
                error = "--at " + v + ": expected seconds, 0 or more";
                return false;
            }
        }
        else if (a == "--set")
        {
            if (! next (v))
                return false;
            if (! v.containsChar ('=') || v.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
            {
                error = "--set " + v + ": expected ID=VALUE, for example thrack=40";
                return false;
            }
            o.values.values.push_back ({ v.upToFirstOccurrenceOf ("=", false, false).trim(), "--set " + v,
                                         v.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (a.startsWith ("-") && a.length() > 1)
        {
            error = "unknown option " + a + " (--help lists them)";
            return false;
        }
        else if (o.audioPath.isNotEmpty())
        {
            error = "one audio file at most";
            return false;
        }
        else
            o.audioPath = a;
    }
    if (o.demo && o.audioPath.isNotEmpty())
    {
        error = "--demo or an audio file, not both";
        return false;
    }
    return true;
}

// A private home for the run: the editor reads the theme and scale from the family's preference
// file and stores its scale when it closes, and none of that may reach the user's own file.
class PrivateHome
{
public:
    PrivateHome()
    {
        // createTempFile() only picks an unused name, so the folder has to be made separately. The
        // variables must change before any code looks up the user's folders.
        dir = juce::File::createTempFile ("tarnel-snapshot");
        dir.createDirectory();
        ::setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome() { dir.deleteRecursively(); }

private:
    juce::File dir;
};

// Where the audio comes from: a file, the demo loop, or nothing.
struct Source
{
    // When set, read() takes the audio from here; when null, it copies from `demo`.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> demo;
    double sampleRate = 48000.0;
    int channels = 2;
    juce::int64 length = 0;

    // Fills the start of `b` with `n` samples from `pos`. The demo branch does no bounds check of
    // its own: renderStream() never asks beyond `length`, which is at most the size of the loop,
    // and the loop must have at least `channels` channels.
    bool read (juce::AudioBuffer<float>& b, juce::int64 pos, int n)
    {
        if (reader != nullptr)
            return reader->read (&b, 0, n, pos, true, channels > 1);
        for (int c = 0; c < channels; ++c)
            b.copyFrom (c, 0, demo, c, (int) pos, n);
        return true;
    }
};

int run (const juce::StringArray& args)
{
    Options o;
    juce::String error;
    if (! parse (args, o, error))
        return fail (error, exitUsage);
    if (o.help)
    {
        std::fputs (usage, stdout);
        return 0;
    }
    if (! o.output.hasFileExtension ("png"))
        return fail (o.output.getFullPathName() + ": the picture is written as PNG, name it .png", exitUsage);
    if (! render::checkReplaceable (o.output, o.force, error))
        return fail (error);

    Source source;
    if (o.audioPath.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (o.audioPath);
        source.reader = render::openInput (file, error);
        if (source.reader == nullptr)
            return fail (file.getFullPathName() + ": " + error);
        source.sampleRate = source.reader->sampleRate;
        source.channels = (int) source.reader->numChannels;
        source.length = source.reader->lengthInSamples;
    }
    else if (o.demo)
    {
        source.demo = render::makeDemoLoop();
        source.sampleRate = render::demoSampleRate;
        source.length = source.demo.getNumSamples();
    }
    if (o.at >= 0.0)
        source.length = juce::jmin (source.length, (juce::int64) std::llround (o.at * source.sampleRate));

    // The editor opens at the theme and scale the preference file holds, as in a DAW.
    {
        juce::PropertiesFile prefs (family::helpSettingsOptions());
        prefs.setValue ("darkMode", o.dark);
        prefs.setValue ("scale", o.scale);
        prefs.saveIfNeeded();
    }

    render::Settings settings;
    {
        ThrackAudioProcessor reference;
        if (! render::resolveValues (o.values, reference, settings.values, error))
            return fail (error, exitUsage);
    }
    auto processor = render::makeProcessor (settings, source.channels, source.sampleRate, error);
    if (processor == nullptr)
        return fail (error);

    std::unique_ptr<family::ScalingEditor> editor (dynamic_cast<family::ScalingEditor*> (processor->createEditor()));
    if (editor == nullptr)
        return fail ("the plug-in made no editor");

    // Runs the audio as a host would and ticks the meters and the strip every 33 and 125 ms of it,
    // the periods of their own timers.
    if (source.length > 0)
    {
        const auto meterTick = juce::jmax<juce::int64> (1, std::llround (source.sampleRate * 0.033));
        const auto stripTick = juce::jmax<juce::int64> (1, std::llround (source.sampleRate * 0.125));
        juce::int64 done = 0, nextMeter = meterTick, nextStrip = stripTick;
        render::renderStream (
            *processor, source.channels, source.length, settings.blockSize, false,
            [&] (juce::AudioBuffer<float>& b, juce::int64 pos, int n) { return source.read (b, pos, n); },
            [&] (const juce::AudioBuffer<float>&, int, int n) {
                for (done += n; done >= nextMeter; nextMeter += meterTick)
                    for (auto* meter : { editor->getInputMeter(), editor->getOutputMeter() })
                        if (meter != nullptr)
                            meter->timerCallback();
                for (; done >= nextStrip; nextStrip += stripTick)
                    if (auto* strip = editor->getStrip())
                        strip->timerCallback();
                return true;
            });
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return fail ("could not encode the picture");
    juce::MemoryBlock data (png.getData(), png.getDataSize());
    if (! render::writeFileAtomically (o.output, data, error))
        return fail (error);
    std::printf ("wrote %s (%d x %d, %s, scale %g)\n", o.output.getFullPathName().toRawUTF8(), image.getWidth(),
                 image.getHeight(), o.dark ? "dark" : "light", o.scale);

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Made first so that the environment is changed before the framework starts, and destroyed
    // last, so the folder goes only after the framework has shut down.
    PrivateHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
