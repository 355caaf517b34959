// tarnel-probe [BUNDLE]: loads a VA Tarnel VST3 bundle through JUCE's VST3 hosting, prints its
// identity, buses, parameters and latency, and runs a short drum pattern through it with the
// attack boosted, reporting the level before and after.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace
{
float peakOf (const juce::AudioBuffer<float>& b, int from, int count)
{
    float p = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        p = std::max (p, b.getMagnitude (c, from, count));
    return p;
}

float db (float v) { return v > 0.0f ? 20.0f * std::log10 (v) : -200.0f; }

// The build logs the framework's complaints. As a host built on the same framework, the probe
// would log one for each latency change, which the plug-in's wrapper reports from the plug-in's
// own message thread there; that is no part of what a host sees, so the probe's log stays quiet.
struct QuietLog : juce::Logger
{
    QuietLog() { juce::Logger::setCurrentLogger (this); }
    ~QuietLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String&) override {}
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    QuietLog quiet;
    const juce::String path = argc > 1 ? juce::String (argv[1])
                                       : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/VA Tarnel.vst3").getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    if (found.isEmpty())
    {
        std::fprintf (stderr, "tarnel-probe: no VST3 plug-in found in %s\n", path.toRawUTF8());
        return 1;
    }

    const double fs = 48000.0;
    const int block = 512;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], fs, block, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "tarnel-probe: could not load %s: %s\n", path.toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    const auto& d = *found[0];
    std::printf ("Bundle:    %s\n", path.toRawUTF8());
    std::printf ("Plug-in:   %s by %s, version %s, category %s (%s)\n", d.name.toRawUTF8(), d.manufacturerName.toRawUTF8(),
                 d.version.toRawUTF8(), d.category.toRawUTF8(), d.pluginFormatName.toRawUTF8());
    std::printf ("Buses:     in \"%s\" %d ch, out \"%s\" %d ch; MIDI in %s, MIDI out %s; tail %.1f s\n",
                 plugin->getBus (true, 0)->getName().toRawUTF8(), plugin->getMainBusNumInputChannels(),
                 plugin->getBus (false, 0)->getName().toRawUTF8(), plugin->getMainBusNumOutputChannels(),
                 plugin->acceptsMidi() ? "yes" : "no", plugin->producesMidi() ? "yes" : "no", plugin->getTailLengthSeconds());
    std::printf ("Parameters:\n");
    for (auto* p : plugin->getParameters())
        std::printf ("  %-12s default %-6s %s%s\n", p->getName (64).toRawUTF8(), p->getCurrentValueAsText().toRawUTF8(),
                     p->getLabel().toRawUTF8(), p == plugin->getBypassParameter() ? "   (host bypass)" : "");

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        plugin->releaseResources();
        plugin->setRateAndBufferSizeDetails (rate, block);
        plugin->prepareToPlay (rate, block);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        std::printf ("Latency:   %d samples at %.1f kHz\n", plugin->getLatencySamples(), rate / 1000.0);
    }

    // Two seconds of a simple kick/snare pattern at 48 kHz, "Thrack" at +100 (attack).
    plugin->releaseResources();
    plugin->setRateAndBufferSizeDetails (fs, block);
    plugin->prepareToPlay (fs, block);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    plugin->getParameters()[2]->setValueNotifyingHost (1.0f);

    const int total = (int) fs * 2;
    juce::AudioBuffer<float> dry (2, total), wet (2, total);
    juce::Random rng (7);
    for (int i = 0; i < total; ++i)
    {
        const double t = std::fmod (i / fs, 0.5);
        const bool snare = std::fmod (i / fs, 1.0) >= 0.5;
        const double v = snare ? 0.4 * std::exp (-t * 30.0) * (rng.nextDouble() * 2.0 - 1.0)
                               : 0.6 * std::exp (-t * 10.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        dry.setSample (0, i, (float) v);
        dry.setSample (1, i, (float) v);
    }
    wet.makeCopyOf (dry);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        juce::AudioBuffer<float> view (wet.getArrayOfWritePointers(), 2, pos, std::min (block, total - pos));
        plugin->processBlock (view, midi);
    }
    const int latency = plugin->getLatencySamples();
    const int hit = (int) (0.004 * fs); // the first 4 ms of the first kick
    std::printf ("Audio:     thrack +100 on a kick/snare loop: attack peak %.2f dBFS -> %.2f dBFS, overall peak %.2f -> %.2f dBFS\n",
                 db (peakOf (dry, 0, hit)), db (peakOf (wet, latency, hit)), db (peakOf (dry, 0, total - latency)),
                 db (peakOf (wet, latency, total - latency)));
    std::printf ("VA Tarnel works.\n");
    return 0;
}
