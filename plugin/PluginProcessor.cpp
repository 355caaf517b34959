#include "plugin/PluginProcessor.h"

#include "family/ScalingEditor.h"
#include "family/TypedValue.h"
#include "family/StateBlock.h"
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
      theme (parameters.state, stateLock)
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

void ThrackAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    blockLimit = juce::jlimit (blockFloor, blockCeiling, samplesPerBlock);
    io.truePeak.store (family::truePeakPreferred());
    io.prepare (sampleRate);

    engine.prepare (sampleRate);
    const int lookAhead = engine.latencySamples();
    // The catch-up after a bypass hands the engine step up to one look-ahead's worth of samples.
    deltaStage.prepare (juce::jmax (blockLimit, lookAhead), lookAhead);
    io.firstMeasurementLength = (int) std::lround (sampleRate * 0.05);
    bypassPath.prepare (family::IoStage::isOn (io.bypass), lookAhead, blockLimit);
    firstBlockPending = true;
    if (lookAhead != getLatencySamples())
        setLatencySamples (lookAhead);
    takeEngineParameters();
}

// (Built into its callers: a call for every block of a few samples costs more than the body.)
[[gnu::always_inline]] inline void ThrackAudioProcessor::engineStep (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi)
{
    // One reading of "delta" for the block: the sound and what the gain match is told agree
    // even when the host flips it meanwhile.
    const bool deltaOn = deltaStage.isDeltaOn();
    if (main.getNumSamples() >= 1 && main.getNumChannels() >= 1 && deltaStage.ready())
    {
        deltaStage.capture (main, juce::jlimit (0, family::DeltaStage::maxDelay, getLatencySamples()), deltaOn);
        processMain (main, midi);
        deltaStage.output (main, deltaOn);
    }
    else
    {
        processMain (main, midi);
    }
    deltaStage.publish (deltaOn);
}

void ThrackAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A view of the main bus's channels of the host buffer (no copy): the buffer itself when it
    // holds those alone (taking its channels as a view would, it counts as written to from here).
    const int channels = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    float* const* const writable = buffer.getArrayOfWritePointers();
    if (channels == buffer.getNumChannels())
    {
        processMainBus (buffer, midi);
        return;
    }
    juce::AudioBuffer<float> main (writable, juce::jmax (0, channels), n);
    processMainBus (main, midi);
}

// (Built into its callers: a call for every block of a few samples costs more than the body.)
[[gnu::always_inline]] inline void ThrackAudioProcessor::processMainBus (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi)
{
    const int channels = main.getNumChannels();
    const int n = main.getNumSamples();

    if (n < 1 || channels < 1)
    {
        engineStep (main, midi);
        return;
    }

    if (n <= blockLimit)
    {
        processPiece (main, midi);
        return;
    }
    for (int start = 0; start < n; start += blockLimit)
    {
        juce::AudioBuffer<float> piece (main.getArrayOfWritePointers(), channels, start, juce::jmin (blockLimit, n - start));
        processPiece (piece, midi);
    }
}

void ThrackAudioProcessor::processPiece (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi)
{
    // The host's own bypass is only known once a block comes through it: a plug-in prepared
    // while it is in force starts fully bypassed, as one prepared with "bypass" on does.
    if (std::exchange (firstBlockPending, false) && hostBypassed)
        bypassPath.mix = 1.0f;

    const bool bypassed = hostBypassed || family::IoStage::isOn (io.bypass);

    // Keep the dry input, so that bypass can play it back delayed by exactly the latency.
    const int start = bypassPath.capture (main);
    const int latency = getLatencySamples();

    if (bypassed && bypassPath.mix >= 1.0f)
    {
        // Fully bypassed: nothing runs, the output is the aligned dry input at unity gain.
        bypassPath.playDry (main, start, latency);
        family::IoStage::flushSubnormals (main);
        io.feedMeter (io.inTap, main);
        io.feedMeter (io.outTap, main);
        io.publishZero();
        return;
    }

    if (bypassPath.samplesMissed > 0)
        catchUpAfterBypass (start, main.getNumChannels());

    io.inputSide (main);
    io.feedMeter (io.inTap, main);

    engineStep (main, midi);

    io.outputSide (main);

    // Crossfade towards (bypass on) or away from (bypass off) the aligned dry signal over 8 ms.
    bypassPath.crossfade (main, start, latency, bypassed, io.sampleRate);

    // What leaves the plug-in holds no subnormal sample (the gains and the fade make them at the
    // end of a decay, and a neutral engine passes on those it is given).
    family::IoStage::flushSubnormals (main);

    io.feedMeter (io.outTap, main);
    io.publishMatch();
}

void ThrackAudioProcessor::catchUpAfterBypass (int blockStart, int channels) noexcept
{
    juce::AudioBuffer<float> missed;
    if (bypassPath.takeMissed (blockStart, engine.latencySamples(), io.inGainNow, channels, missed))
    {
        juce::MidiBuffer noMidi;
        engineStep (missed, noMidi);
    }
}

void ThrackAudioProcessor::processMain (juce::AudioBuffer<float>& main, juce::MidiBuffer&)
{
    const int channels = main.getNumChannels();
    if (channels < 1)
        return;

    takeEngineParameters();
    const int n = main.getNumSamples();
    if (n < 1)
        return;

    float* ch0 = main.getWritePointer (0);
    float* ch1 = channels >= 2 ? main.getWritePointer (1) : nullptr;
    engine.process (ch0, ch1, n);
}

void ThrackAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto copy = [this] {
        const juce::ScopedLock sl (stateLock);
        return parameters.copyState();
    }();
    if (! copy.isValid())
        return;
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void ThrackAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's wrapping, read as getXmlFromBinary reads it, with what would hang or crash
    // the host, or mislead the plug-in, dealt with first (StateBlock.h).
    const auto tree = family::readStateBlock (data, sizeInBytes, parameters.state.getType(), getParameters());
    if (! tree.isValid())
        return;

    {
        const juce::ScopedLock sl (stateLock);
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
