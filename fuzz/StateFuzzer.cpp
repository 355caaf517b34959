// libFuzzer target: the state block a host hands back from a project, damaged or hostile, through
// setStateInformation. A block the plug-in must turn away changes nothing (the nine values and the
// theme stored with the instance stay exactly as they were); a block it takes leaves every value in
// its range, stored next once and as the plug-in reports it, and the audio that follows finite.
#include "family/ExactlyEqual.h"
#include "family/XmlGuard.h"
#include "fuzz/TemporaryHome.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
const char* const ids[] = { "mode", "amount", "thrack", "air", "inGain", "outGain", "gainMatch", "bypass", "delta" };

struct Snapshot
{
    float values[9];
    bool hasDark;
    bool dark;

    explicit Snapshot (ThrackAudioProcessor& p)
    {
        for (int i = 0; i < 9; ++i)
            values[i] = p.parameters.getRawParameterValue (ids[i])->load();
        hasDark = p.parameters.state.hasProperty ("darkMode");
        dark = p.theme.isDark();
    }

    bool operator== (const Snapshot& o) const
    {
        for (int i = 0; i < 9; ++i)
            if (std::memcmp (&values[i], &o.values[i], sizeof (float)) != 0)
                return false;
        return hasDark == o.hasDark && dark == o.dark;
    }
};

// The stored format: more than 8 bytes, the magic number, a stored length above 0, then that many
// bytes (at most what the block holds) of XML whose root is "STATE" in any case, which the
// framework's XML reader can take (XmlGuard.h).
bool acceptable (const std::uint8_t* data, size_t size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return false;
    const auto stored = (int) juce::ByteOrder::littleEndianInt (data + 4);
    if (stored <= 0)
        return false;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data) + 8, (int) std::min ((size_t) stored, size - 8));
    if (! family::xmlReaderCanTake (text))
        return false;
    const auto xml = juce::parseXML (text);
    return xml != nullptr && xml->hasTagName ("STATE");
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    fuzzhome::removeTemporaryHome();
    std::abort();
}

struct Harness
{
    juce::ScopedJuceInitialiser_GUI framework;
    ThrackAudioProcessor processor;
    juce::MemoryBlock baselines[2];
    juce::AudioBuffer<float> audio { 2, 64 };
    juce::MidiBuffer midi;

    Harness()
    {
        processor.prepareToPlay (48000.0, 64);
        // Two states to start each input from, away from every default: one with the theme
        // stored in it, one without.
        const float plain[2][9] = { { 3, 37, -58, 1, -7.3f, 12.9f, 1, 1, 1 }, { 1, 90, 44, 0, 5.5f, -20, 0, 0, 0 } };
        for (int b = 0; b < 2; ++b)
        {
            for (int i = 0; i < 9; ++i)
            {
                auto* param = processor.parameters.getParameter (ids[i]);
                param->setValueNotifyingHost (param->convertTo0to1 (plain[b][i]));
            }
            if (b == 0)
                processor.parameters.state.setProperty ("darkMode", true, nullptr);
            else
                processor.parameters.state.removeProperty ("darkMode", nullptr);
            processor.getStateInformation (baselines[b]);
        }
    }
};

Harness* harness = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzhome::useTemporaryHome();
    harness = new Harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;
    auto& p = harness->processor;
    static unsigned round = 0;
    const auto& baseline = harness->baselines[round++ & 1];
    p.setStateInformation (baseline.getData(), (int) baseline.getSize());
    const Snapshot before (p);

    p.setStateInformation (data, (int) size);

    if (! acceptable (data, size))
    {
        if (! (Snapshot (p) == before))
            fail ("a block that must be turned away changed the state");
        return 0;
    }

    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            fail ("a value outside its range");
    }
    for (int i = 0; i < 9; ++i)
        if (! std::isfinite (p.parameters.getRawParameterValue (ids[i])->load()))
            fail ("a value that is not a number");

    // The state stored next holds each value once, as the plug-in reports it.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto stored = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (stored == nullptr)
    {
        // What was written, for reproducing: the failure can depend on the inputs before this one.
        std::fprintf (stderr, "state fuzzer: the block written (%d bytes): %s\n", (int) saved.getSize(),
                      saved.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 8).toRawUTF8() : "");
        fail ("a state that cannot be stored");
    }
    for (int i = 0; i < 9; ++i)
    {
        int elements = 0;
        for (auto* e : stored->getChildIterator())
            if (e->getStringAttribute ("id") == ids[i])
            {
                ++elements;
                const auto value = (float) e->getDoubleAttribute ("value");
                if (! family::exactlyEqual (value, p.parameters.getRawParameterValue (ids[i])->load()))
                    fail ("a stored value other than the one reported");
            }
        if (elements != 1)
            fail ("a value stored other than once");
    }

    auto& audio = harness->audio;
    for (int b = 0; b < 4; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                audio.setSample (c, i, (float) ((i * 7 + b * 64 + c * 3) % 64) / 32.0f - 1.0f);
        p.processBlock (audio, harness->midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                if (! std::isfinite (audio.getSample (c, i)))
                    fail ("non-finite audio after a state was taken");
    }
    return 0;
}
