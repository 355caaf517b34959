#pragma once

#include "family/FamilyLookAndFeel.h"
#include "family/IoHost.h"
#include "family/Knob.h"

namespace family
{
// The strip's look: the family look with a slimmer linear slider.
class StripLook : public FamilyLookAndFeel
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
};

// The red "Bypass" switch: filled in alert when on, outlined when off.
class BypassToggle : public juce::ToggleButton
{
public:
    BypassToggle();
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The bar along the bottom of every family editor: In and Out knobs, the Gain Match switch with its
// live readout, and Bypass. Reaches the processor only through IoHost.
class IoStrip : public juce::Component,
                public juce::Timer
{
public:
    class MatchButton : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
    };

    explicit IoStrip (IoHost& host);
    ~IoStrip() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // "+1.5 dB", "−3.0 dB" (Unicode minus), "+0.0 dB".
    static juce::String readoutText (float matchDb);

    // The match readout in its room.
    TextRoom readoutRoom (float matchDb) const;

    // Access for the editor's tests and tools.
    const StripLook& getLook() const noexcept { return look; }
    Knob& getInSlider() noexcept { return inSlider; }
    Knob& getOutSlider() noexcept { return outSlider; }
    MatchButton& getMatchButton() noexcept { return matchButton; }
    BypassToggle& getBypassButton() noexcept { return bypassButton; }
    juce::Rectangle<int> getReadoutArea() const noexcept { return readoutArea; }

private:
    IoHost& host;
    StripLook look;
    Knob inSlider, outSlider;
    MatchButton matchButton { "Match" };
    BypassToggle bypassButton;
    juce::Rectangle<int> readoutArea;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inAttachment, outAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment, bypassAttachment;
    bool readoutShown = false; // the readout was on at the last tick: clear it once after Match goes off
};
} // namespace family
