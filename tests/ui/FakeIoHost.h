#pragma once

// A processor that offers the family's I/O interface and nothing else: the parameters the strip
// binds to, an I/O stage whose taps a test fills by hand, and a theme a test flips. The output gain
// has an ID of its own and the input gain a default away from 0, so a strip that took either from
// anywhere but the host would show it.

#include "family/IoHost.h"
#include "family/IoStage.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace uitest
{
class FakeIoHost : public juce::AudioProcessor,
                   public family::IoHost
{
public:
    static constexpr float inGainDefault = -4.5f;
    static constexpr const char* outputId = "outputGain";

    explicit FakeIoHost (bool withMatch = true)
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo())),
          hasMatch (withMatch),
          state (*this, nullptr, "STATE", layout (withMatch))
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout (bool withMatch)
    {
        using Float = juce::AudioParameterFloat;
        using Bool = juce::AudioParameterBool;
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        const juce::NormalisableRange<float> range (-24.0f, 24.0f, 0.1f);
        l.add (std::make_unique<Float> (juce::ParameterID ("inGain", 1), "Input Gain", range, inGainDefault));
        l.add (std::make_unique<Float> (juce::ParameterID (outputId, 1), "Output Gain", range, 2.0f));
        if (withMatch)
            l.add (std::make_unique<Bool> (juce::ParameterID ("gainMatch", 1), "Gain Match", false));
        l.add (std::make_unique<Bool> (juce::ParameterID ("bypass", 1), "Bypass", false));
        return l;
    }

    // Sets a parameter by its plain value, as a host would.
    void set (const juce::String& id, float plain)
    {
        auto* p = state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
    float get (const juce::String& id) const { return state.getRawParameterValue (id)->load(); }

    // --- family::IoHost
    juce::AudioProcessorValueTreeState& ioState() override { return state; }
    family::IoStage& ioStage() override { return stage; }
    const char* ioOutputId() const override { return outputId; }
    bool ioHasMatch() const override { return hasMatch; }
    bool ioDark() const override { return dark; }

    // --- juce::AudioProcessor (nothing plays)
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    bool hasMatch;
    bool dark = false;
    family::IoStage stage;
    juce::AudioProcessorValueTreeState state;
};

// Records what a component asks to have repainted, without a window: a component with a cached
// image hands every repaint request to it first.
struct RepaintSpy : juce::CachedComponentImage
{
    juce::RectangleList<int> asked;
    bool all = false;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { all = true; return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { asked.add (area); return true; }
    void releaseResources() override {}
    void clear() { asked.clear(); all = false; }
};

// A press on a component at a point of its own, as the mouse would deliver it.
inline juce::MouseEvent pressAt (juce::Component& c, juce::Point<float> p, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             now, p, now, clicks, false);
}
} // namespace uitest
