// jack_check: the two ends of the Standalone's JACK test (scripts/test-jack.sh).
//   jack_check settings FILE ID=VALUE...   writes the Standalone's settings file: the JACK device
//                                          (the server's "system" client, input not muted) and the
//                                          plug-in's state with these parameters (plain values)
//   jack_check dry RECORDING OUT           the first channel of a recording (dry, wet left, wet
//                                          right) as a stereo file, for tarnel-render
//   jack_check compare RECORDING RENDERED  compares the Standalone's output with the render of
//                                          the dry signal, a quarter second at a time (see below)
//   jack_check plays RECORDING             checks that the Standalone's output carries its input
//                                          (the clicks come out at their level: not muted)

#include <cstdio>

#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/PluginProcessor.h"

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "jack_check: %s\n", message.toRawUTF8());
    return 1;
}

bool readAll (const juce::File& file, juce::AudioBuffer<float>& into, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return false;
    into.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    rate = reader->sampleRate;
    return reader->read (&into, 0, (int) reader->lengthInSamples, 0, true, true);
}

int writeSettings (const juce::File& file, const juce::StringArray& settings)
{
    ThrackAudioProcessor processor;
    for (const auto& s : settings)
    {
        auto* p = processor.parameters.getParameter (s.upToFirstOccurrenceOf ("=", false, false));
        if (p == nullptr || ! s.containsChar ('='))
            return fail ("no parameter " + s);
        p->setValueNotifyingHost (p->convertTo0to1 (s.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    // As the framework's standalone window stores them.
    juce::PropertiesFile::Options options;
    juce::PropertiesFile properties (file, options);
    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "JACK");
    device.setAttribute ("audioOutputDeviceName", "system");
    device.setAttribute ("audioInputDeviceName", "system");
    device.setAttribute ("audioDeviceRate", 48000.0);
    device.setAttribute ("audioDeviceBufferSize", 1024);
    properties.setValue ("audioSetup", &device);
    properties.setValue ("shouldMuteInput", false);
    properties.setValue ("filterState", state.toBase64Encoding());
    return properties.save() ? 0 : fail ("cannot write " + file.getFullPathName());
}

int writeDry (const juce::File& recording, const juce::File& out)
{
    juce::AudioBuffer<float> rec;
    double rate = 0.0;
    if (! readAll (recording, rec, rate) || rec.getNumChannels() < 3)
        return fail (recording.getFullPathName() + ": expected a recording of three channels");
    juce::AudioBuffer<float> dry (2, rec.getNumSamples());
    dry.copyFrom (0, 0, rec, 0, 0, rec.getNumSamples());
    dry.copyFrom (1, 0, rec, 0, 0, rec.getNumSamples());
    out.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (out);
    // 32-bit float; newer JUCE takes the settings as one options object (the pointer form is deprecated there).
#if __has_include(<juce_audio_formats/format/juce_AudioFormatWriterOptions.h>)
    auto writer = wav.createWriterFor (stream, juce::AudioFormatWriterOptions {}.withSampleRate (rate).withNumChannels (2).withBitsPerSample (32));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
#endif
    return writer != nullptr && writer->writeFromAudioSampleBuffer (dry, 0, dry.getNumSamples()) ? 0 : fail ("cannot write " + out.getFullPathName());
}

int compare (const juce::File& recording, const juce::File& rendered)
{
    juce::AudioBuffer<float> rec, ref;
    double rate = 0.0, refRate = 0.0;
    if (! readAll (recording, rec, rate) || rec.getNumChannels() < 3)
        return fail (recording.getFullPathName() + ": expected a recording of three channels");
    if (! readAll (rendered, ref, refRate) || ref.getNumChannels() != 2 || ref.getNumSamples() != rec.getNumSamples())
        return fail (rendered.getFullPathName() + ": expected a stereo render as long as the recording");

    // The recording is cut into stretches of a quarter second (one click each). The render starts
    // from a fresh plug-in at the recording's first sample, and a machine too busy for the server's
    // cycle (an xrun) makes the Standalone miss audio the render has: the stretches after either
    // differ until the plug-in has settled on the same past again. So the test asks for the lag
    // at which the most stretches agree, that this lag is the plug-in's latency (the render is
    // latency compensated, the Standalone plays it), and that enough of them agree there.
    const int n = rec.getNumSamples(), stretch = (int) (rate / 4), maxLag = 1024;
    const int stretches = (n - maxLag) / stretch - 1;
    const int latency = (int) std::lround (rate * 0.0025);
    if (stretches < 8)
        return fail ("the recording is too short");
    auto agreeing = [&] (int lag, float& worstAgreeing, float& shaped) {
        int count = 0;
        for (int k = 1; k <= stretches; ++k)
        {
            float worst = 0.0f, peak = 0.0f, change = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = k * stretch; i < (k + 1) * stretch; ++i)
                {
                    worst = std::max (worst, std::abs (rec.getSample (1 + c, i + lag) - ref.getSample (c, i)));
                    peak = std::max (peak, std::abs (rec.getSample (0, i)));
                    change = std::max (change, std::abs (ref.getSample (c, i) - rec.getSample (0, i)));
                }
            if (worst <= 1.0e-4f && peak > 0.1f)
            {
                ++count;
                worstAgreeing = std::max (worstAgreeing, worst);
                shaped = std::max (shaped, change / peak);
            }
        }
        return count;
    };
    int bestLag = -1, bestCount = 0;
    for (int lag = 0; lag < maxLag; ++lag)
    {
        float w = 0.0f, sh = 0.0f;
        const int count = agreeing (lag, w, sh);
        if (count > bestCount)
            bestCount = count, bestLag = lag;
    }
    float worst = 0.0f, shaped = 0.0f;
    if (bestLag >= 0)
        agreeing (bestLag, worst, shaped);
    std::printf ("%d of %d quarter seconds agree with tarnel-render to %.1f dBFS at a lag of %d samples (the latency: %d); "
                 "the plug-in changed them by up to %.0f %% of the dry peak\n",
                 bestCount, stretches, juce::Decibels::gainToDecibels ((double) worst, -200.0), bestLag, latency, 100.0 * shaped);
    if (bestCount < 3)
        return fail ("the Standalone's output does not follow tarnel-render's");
    if (bestLag != latency)
        return fail ("the Standalone's output lags by other than the plug-in's latency");
    if (shaped < 0.1f)
        return fail ("the plug-in hardly changed the signal: the settings did not reach it");
    return 0;
}
int plays (const juce::File& recording)
{
    juce::AudioBuffer<float> rec;
    double rate = 0.0;
    if (! readAll (recording, rec, rate) || rec.getNumChannels() < 3)
        return fail (recording.getFullPathName() + ": expected a recording of three channels");
    const float dry = rec.getMagnitude (0, 0, rec.getNumSamples());
    const float wet = juce::jmin (rec.getMagnitude (1, 0, rec.getNumSamples()), rec.getMagnitude (2, 0, rec.getNumSamples()));
    std::printf ("clicks in at a peak of %.2f, out at %.2f and %.2f\n", dry, rec.getMagnitude (1, 0, rec.getNumSamples()),
                 rec.getMagnitude (2, 0, rec.getNumSamples()));
    if (dry < 0.1f)
        return fail ("no clicks were recorded");
    // At the plug-in's defaults the clicks pass at their level; a muted input gives silence.
    if (wet < 0.5f * dry)
        return fail ("the Standalone's output does not carry its input");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (args.size() >= 2 && args[0] == "settings")
        return writeSettings (cwd.getChildFile (args[1]), juce::StringArray (args.begin() + 2, args.size() - 2));
    if (args.size() == 3 && args[0] == "dry")
        return writeDry (cwd.getChildFile (args[1]), cwd.getChildFile (args[2]));
    if (args.size() == 3 && args[0] == "compare")
        return compare (cwd.getChildFile (args[1]), cwd.getChildFile (args[2]));
    if (args.size() == 2 && args[0] == "plays")
        return plays (cwd.getChildFile (args[1]));
    std::fputs ("usage: jack_check settings FILE ID=VALUE... | dry RECORDING OUT | compare RECORDING RENDERED | plays RECORDING\n",
                stderr);
    return 2;
}
