#include "plugin/PluginProcessor.h"

#include "family/ExactlyEqual.h"
#include "family/Ring.h"
#include "family/ScalingEditor.h"
#include "family/TypedValue.h"
#include "family/XmlGuard.h"
#include "plugin/PluginEditor.h"

#include <cmath>
#include <utility>

namespace
{
float readRaw (const std::atomic<float>* p) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : 0.0f;
}

juce::ParameterID pid (const char* id)
{
    return juce::ParameterID { id, 1 };
}

// An element may repeat an attribute. The framework's tree keeps the first of them, but when it
// stores the tree again the last one's text wins: the plug-in would show one value and store
// another. The first is kept here, in every element, before the tree is made.
void keepFirstOfRepeatedAttributes (juce::XmlElement& element)
{
    juce::StringArray names, values;
    bool repeated = false;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);
        if (names.contains (name))
            repeated = true;
        else
            names.add (name), values.add (element.getAttributeValue (i));
    }
    if (repeated)
    {
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            element.setAttribute (names[i], values[i]);
    }
    for (auto* child : element.getChildIterator())
        keepFirstOfRepeatedAttributes (*child);
}

bool holdsParameter (const juce::ValueTree& element, const juce::String& paramID)
{
    return element.getProperty ("id").toString() == paramID;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ThrackAudioProcessor::createParameterLayout()
{
    // The four knobs read typed text themselves: what their boxes show, and what a person would
    // type, with anything unreadable leaving the value alone.
    using Float = family::TypedFloatParameter;
    using Bool = juce::AudioParameterBool;
    using Attr = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (pid ("mode"), "Drum",
                                                              juce::StringArray { "Kick", "Snare", "Toms", "Vox", "Vox 2" }, 0));
    layout.add (std::make_unique<Float> (pid ("amount"), "Amount", juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f), 0.0f,
                                         Attr().withLabel ("%"), amountFromText));
    layout.add (std::make_unique<Float> (pid ("thrack"), "Thrack", juce::NormalisableRange<float> (-100.0f, 100.0f, 1.0f), 0.0f,
                                         Attr(), thrackFromText));
    layout.add (std::make_unique<Bool> (pid ("air"), "Air", false));
    layout.add (std::make_unique<Float> (pid ("inGain"), "Input Gain", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                         Attr().withLabel ("dB"), family::readDecibels));
    layout.add (std::make_unique<Float> (pid ("outGain"), "Output Gain", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), 0.0f,
                                         Attr().withLabel ("dB"), family::readDecibels));
    layout.add (std::make_unique<Bool> (pid ("gainMatch"), "Gain Match", false));
    layout.add (std::make_unique<Bool> (pid ("bypass"), "Bypass", false));
    layout.add (std::make_unique<Bool> (pid ("delta"), "Delta", false));
    return layout;
}

std::optional<float> ThrackAudioProcessor::thrackFromText (const juce::String& text)
{
    const auto v = family::splitTypedValue (text);
    if (! v || ! (v->unit.isEmpty() || v->unit == "%"))
        return std::nullopt;
    if (v->word.isEmpty())
        return v->number ? std::optional<float> ((float) *v->number) : std::nullopt;
    if (v->word == "off")
        return v->number ? std::nullopt : std::optional<float> (0.0f);

    // "attack 35" and "sustain 20", or the words' beginnings ("att 35", "s 20"): the word gives the
    // direction, so the number must not point the other way.
    if (! v->number || *v->number < 0.0)
        return std::nullopt;
    if (juce::String ("attack").startsWith (v->word))
        return (float) *v->number;
    if (juce::String ("sustain").startsWith (v->word))
        return (float) -*v->number;
    return std::nullopt;
}

std::optional<float> ThrackAudioProcessor::amountFromText (const juce::String& text)
{
    const auto v = family::splitTypedValue (text);
    if (! v || ! (v->unit.isEmpty() || v->unit == "%"))
        return std::nullopt;
    if (v->word == "off")
        return v->number ? std::nullopt : std::optional<float> (0.0f);
    if (v->word.isNotEmpty())
        return std::nullopt;
    return (float) *v->number;
}

ThrackAudioProcessor::ThrackAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "STATE", createParameterLayout()),
      theme (parameters.state)
{
    io.inGain = parameters.getRawParameterValue ("inGain");
    io.outGain = parameters.getRawParameterValue ("outGain");
    io.gainMatch = parameters.getRawParameterValue ("gainMatch");
    io.bypass = parameters.getRawParameterValue ("bypass");
    deltaStage.delta = parameters.getRawParameterValue ("delta");
    io.deltaActive = &deltaStage.deltaActive;
    modeValue = parameters.getRawParameterValue ("mode");
    amountValue = parameters.getRawParameterValue ("amount");
    thrackValue = parameters.getRawParameterValue ("thrack");
    airValue = parameters.getRawParameterValue ("air");
}

ThrackAudioProcessor::~ThrackAudioProcessor() = default;

const juce::String ThrackAudioProcessor::getName() const
{
    return "VA Tarnel";
}

const juce::String ThrackAudioProcessor::getProgramName (int)
{
    // The VST3 validator fails a program-list entry without a name.
    return "Default";
}

juce::AudioProcessorEditor* ThrackAudioProcessor::createEditor()
{
    return new family::ScalingEditor (*this, std::make_unique<ThrackAudioProcessorEditor> (*this));
}

juce::AudioProcessorParameter* ThrackAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

void ThrackAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The host's own bypass: the same latency-aligned dry signal and crossfade as "bypass".
    const juce::ScopedValueSetter<bool> hostBypass (hostBypassed, true);
    processBlock (buffer, midi);
}

bool ThrackAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    return out == in;
}

void ThrackAudioProcessor::takeEngineParameters() noexcept
{
    engine.setParameters (readRaw (modeValue), readRaw (amountValue), readRaw (thrackValue), readRaw (airValue));
}

void ThrackAudioProcessor::prepareToPlay (double sampleRate, int)
{
    io.truePeak.store (family::truePeakPreferred());
    io.prepare (sampleRate);
    deltaStage.prepare();

    engine.prepare (sampleRate);
    const int lookAhead = engine.latencySamples();
    io.firstMeasurementLength = (int) std::lround (sampleRate * 0.05);
    for (auto& scratch : catchUp)
        scratch.assign ((size_t) juce::jmax (1, lookAhead), 0.0f);
    samplesMissed = 0;
    firstBlockPending = true;
    if (lookAhead != getLatencySamples())
        setLatencySamples (lookAhead);
    takeEngineParameters();
}

void ThrackAudioProcessor::engineStep (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioBuffer<float>& main)
{
    // One reading of "delta" for the block: the sound and what the gain match is told agree
    // even when the host flips it meanwhile.
    const bool deltaOn = deltaStage.isDeltaOn();
    if (main.getNumSamples() >= 1 && main.getNumChannels() >= 1 && deltaStage.ready())
    {
        deltaStage.capture (main, juce::jlimit (0, 8192, getLatencySamples()), deltaOn);
        processMain (buffer, midi);
        deltaStage.output (main, deltaOn);
    }
    else
    {
        processMain (buffer, midi);
    }
    deltaStage.publish (deltaOn);
}

void ThrackAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A view of the main bus's channels of the host buffer (no copy).
    const int channels = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), juce::jmax (0, channels), n);

    if (n < 1 || channels < 1)
    {
        engineStep (buffer, midi, main);
        return;
    }

    // The host's own bypass is only known once a block comes through it: a plug-in prepared
    // while it is in force starts fully bypassed, as one prepared with "bypass" on does.
    if (std::exchange (firstBlockPending, false) && hostBypassed)
        io.bypassMix = 1.0f;

    const bool bypassed = hostBypassed || family::IoStage::isOn (io.bypass);
    const int dryChannels = juce::jmin (channels, 2);

    // Keep the dry input, so that bypass can play it back delayed by exactly the latency.
    constexpr int ringSize = 65536;
    const std::uint16_t start = io.ringPos;
    for (int c = 0; c < dryChannels; ++c)
        family::writeRing (io.dryRing[c].data(), ringSize, start, main.getReadPointer (c), n);
    io.ringPos = (std::uint16_t) (start + n);

    const int latency = juce::jlimit (0, 32768, getLatencySamples());
    const std::uint16_t dryStart = (std::uint16_t) (start - latency);
    auto drySample = [this, dryStart] (int c, int i) noexcept { return io.dryRing[c][(std::uint16_t) (dryStart + i)]; };

    if (bypassed && io.bypassMix >= 1.0f)
    {
        // Fully bypassed: nothing runs, the output is the aligned dry input at unity gain.
        for (int c = 0; c < dryChannels; ++c)
            family::readRing (io.dryRing[c].data(), ringSize, dryStart, main.getWritePointer (c), n);
        io.feedMeter (io.inTap, main);
        io.feedMeter (io.outTap, main);
        io.publishZero();
        samplesMissed = juce::jmin (samplesMissed + n, 65536);
        return;
    }

    if (samplesMissed > 0)
    {
        catchUpAfterBypass (channels, start);
        samplesMissed = 0;
    }

    io.inputSide (main);
    io.feedMeter (io.inTap, main);

    engineStep (buffer, midi, main);

    io.outputSide (main);

    // Crossfade towards (bypass on) or away from (bypass off) the aligned dry signal over 8 ms.
    if (bypassed || io.bypassMix > 0.0f)
    {
        const float target = bypassed ? 1.0f : 0.0f;
        const float step = 1.0f / (float) (io.sampleRate * 0.008);
        float mix = io.bypassMix;
        float* out[2] = { main.getWritePointer (0), dryChannels > 1 ? main.getWritePointer (1) : nullptr };
        for (int i = 0; i < n; ++i)
        {
            mix += juce::jlimit (-step, step, target - mix);
            for (int c = 0; c < dryChannels; ++c)
                out[c][i] = out[c][i] * (1.0f - mix) + drySample (c, i) * mix;
        }
        io.bypassMix = mix;
    }

    io.feedMeter (io.outTap, main);
    io.publishMatch();
}

void ThrackAudioProcessor::catchUpAfterBypass (int channels, std::uint16_t blockStart) noexcept
{
    // Only what the engine missed: after a bypass shorter than the look-ahead, the rest of it
    // already holds the right audio.
    const int d = juce::jmin (engine.latencySamples(), samplesMissed, juce::jmin ((int) catchUp[0].size(), (int) catchUp[1].size()));
    const int used = juce::jmin (channels, 2);
    if (d < 1 || used < 1)
        return;

    // The input that came in during the last D samples, at the input gain this block starts from.
    const float gain = io.inGainNow;
    float* scratch[2] = { catchUp[0].data(), catchUp[1].data() };
    for (int c = 0; c < used; ++c)
    {
        family::readRing (io.dryRing[c].data(), (int) io.dryRing[c].size(), (std::uint16_t) (blockStart - d), scratch[c], d);
        if (! family::exactlyEqual (gain, 1.0f))
            juce::FloatVectorOperations::multiply (scratch[c], gain, d);
    }

    juce::AudioBuffer<float> block (scratch, used, d);
    juce::MidiBuffer noMidi;
    engineStep (block, noMidi, block);
}

void ThrackAudioProcessor::processMain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int channels = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    if (channels < 1)
        return;

    takeEngineParameters();
    const int n = buffer.getNumSamples();
    if (n < 1)
        return;

    float* ch0 = buffer.getWritePointer (0);
    float* ch1 = channels >= 2 ? buffer.getWritePointer (1) : nullptr;
    engine.process (ch0, ch1, n);
}

void ThrackAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto copy = [this] {
        const juce::ScopedLock sl (theme.treeLock);
        return parameters.copyState();
    }();
    if (! copy.isValid())
        return;
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void ThrackAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's wrapping, read as getXmlFromBinary reads it, except that text its XML reader
    // cannot take (XmlGuard.h) is damaged: it must not hang or crash the host.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return;
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (storedLength <= 0)
        return;
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, storedLength));
    if (! family::xmlReaderCanTake (text))
        return;
    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    keepFirstOfRepeatedAttributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);

    // A parameter takes its value from the last element holding its id, whatever the element is
    // called; the earlier ones would be stored again as they came, holding other values: they go.
    // A value that is not a number would reach the audio as NaN (the parameter brings every other
    // value into its range, but not that one): it is taken as unreadable, and the parameter takes
    // its default, as when the element holds no value. Text without a number reads as 0, as the
    // framework reads it, and is brought into range like any other number.
    for (auto* param : getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        juce::ValueTree last;
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            auto child = tree.getChild (i);
            if (! holdsParameter (child, ranged->paramID))
                continue;
            if (last.isValid())
                tree.removeChild (i, nullptr);
            else
                last = child;
        }
        if (! last.hasProperty ("value"))
            continue;
        const auto value = (float) last.getProperty ("value");
        const auto& range = ranged->getNormalisableRange();
        if (std::isnan (value))
            last.removeProperty ("value", nullptr);
        else if (value < range.start || value > range.end)
            last.setProperty ("value", juce::jlimit (range.start, range.end, value), nullptr);
    }

    {
        const juce::ScopedLock sl (theme.treeLock);
        parameters.replaceState (tree);

        // The tree holds from now on what each parameter holds (a choice snapped to one of its items,
        // a default where no value was readable), so the next state stored is the one the host sees.
        // The values go into a copy that is put back whole: the tree state's timer writes the same
        // tree on the message thread, and taking and replacing the tree are what its lock guards.
        // (The parameters already hold these values, so putting the copy back changes none of them.)
        auto held = parameters.copyState();
        for (auto child : held)
            if (auto* value = parameters.getRawParameterValue (child.getProperty ("id").toString()))
                child.setProperty ("value", value->load(), nullptr);
        parameters.replaceState (held);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ThrackAudioProcessor();
}
