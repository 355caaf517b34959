#pragma once

// A processor that offers the family's I/O interface and nothing else: the parameters the strip
// binds to, an I/O stage whose taps a test fills by hand, and a theme a test flips. The output gain
// has an ID of its own and the input gain a default away from 0, so a strip that took either from
// anywhere but the host would show it.

#include "family/IoHost.h"
#include "family/IoStage.h"
#include "KitFixture.h"

namespace uitest
{
class FakeIoHost : public SilentProcessor,
                   public family::IoHost
{
public:
    static constexpr float inGainDefault = -4.5f;
    static constexpr const char* outputId = "outputGain";

    explicit FakeIoHost (bool withMatch = true)
        : SilentProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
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

} // namespace uitest
