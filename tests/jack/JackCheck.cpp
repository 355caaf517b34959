// jack_check: the two ends of the Standalone's JACK test (scripts/test-jack.sh).
//   jack_check settings FILE ID=VALUE...   writes the Standalone's settings file: the JACK device
//                                          (the server's "system" client, input not muted) and the
//                                          plug-in's state with these parameters (plain values)
//   jack_check dry RECORDING OUT           the first channel of a recording (dry, wet left, wet
//                                          right) as a stereo file, for tarnel-render
//   jack_check compare RECORDING RENDERED  finds how far the Standalone's output lags the render
//                                          of the dry signal, and prints how far they differ
//                                          after that lag; fails where they differ by more than
//                                          -80 dBFS or where the plug-in left the audio as it was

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
    device.setAttribute ("audioDeviceBufferSize", 256);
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
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (out), rate, 2, 32, {}, 0));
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

    // The plug-in's state settles on what came before the recording started: compare from half a
    // second in, over what the lag search leaves.
    const int n = rec.getNumSamples(), skip = (int) (rate * 0.5), maxLag = 4096;
    if (n < skip + maxLag + (int) rate)
        return fail ("the recording is too short");
    auto error = [&] (int lag, int channel) {
        float worst = 0.0f;
        for (int i = skip; i < n - maxLag; ++i)
            worst = std::max (worst, std::abs (rec.getSample (1 + channel, i + lag) - ref.getSample (channel, i)));
        return worst;
    };
    int bestLag = 0;
    double bestEnergy = 1.0e30;
    for (int lag = 0; lag < maxLag; ++lag)
    {
        double energy = 0.0;
        for (int i = skip; i < skip + (int) rate / 4; ++i)
        {
            const double d = rec.getSample (1, i + lag) - ref.getSample (0, i);
            energy += d * d;
        }
        if (energy < bestEnergy)
            bestEnergy = energy, bestLag = lag;
    }
    const float worst = std::max (error (bestLag, 0), error (bestLag, 1));
    float shaped = 0.0f, peak = 0.0f; // how far the plug-in moved the dry signal
    for (int i = skip; i < n - maxLag; ++i)
    {
        shaped = std::max (shaped, std::abs (ref.getSample (0, i) - rec.getSample (0, i)));
        peak = std::max (peak, std::abs (rec.getSample (0, i)));
    }
    std::printf ("lag %d samples; largest difference to tarnel-render %.3g (%.1f dBFS); dry peak %.3g, "
                 "largest change the plug-in made %.3g\n",
                 bestLag, (double) worst, juce::Decibels::gainToDecibels ((double) worst, -200.0), (double) peak, (double) shaped);
    if (peak < 0.05f)
        return fail ("no signal came through");
    if (shaped < 0.1f * peak)
        return fail ("the plug-in hardly changed the signal: the settings did not reach it");
    if (worst > 1.0e-4f)
        return fail ("the Standalone's output differs from tarnel-render's");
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
    std::fputs ("usage: jack_check settings FILE ID=VALUE... | dry RECORDING OUT | compare RECORDING RENDERED\n", stderr);
    return 2;
}
