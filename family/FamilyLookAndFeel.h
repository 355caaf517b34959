#pragma once

#include "family/Palette.h"

// The family look: flat rounded controls in the palette, an orange accent for values and active
// states, white thumbs with soft shadows. Component properties steer variants: "quiet" on buttons
// (outlined instead of filled), "leaf" on rotary sliders (green instead of orange), "focusRing" on
// rotary sliders (false: no ring while it has the keys; absent: the ring whenever it has them).
class FamilyLookAndFeel : public juce::LookAndFeel_V4,
                          public family::PaletteSource
{
public:
    FamilyLookAndFeel();

    // Installs the dark or the light colour set (palette and framework colour ids); no repaint.
    void setDark (bool shouldBeDark);

    const FamilyPalette& palette() const noexcept override { return pal; }
    bool isDark() const noexcept { return dark; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Where drawRotarySlider puts the thumb (a circle of rotaryThumbDiameter) for a slider area and
    // a position 0..1 between the start and end angles.
    static juce::Point<float> rotaryThumbCentre (juce::Rectangle<int> area, float proportion, float startAngle, float endAngle);
    static constexpr float rotaryThumbDiameter = 12.0f;

    // The ring drawRotarySlider draws around the dial of a knob that has the keyboard focus.
    static constexpr int focusRingAlpha = 0xb2;
    static constexpr float focusRingThickness = 1.5f;

protected:
    FamilyPalette pal;
    bool dark = false;
};

namespace family
{
// A column caption: upper-cased, textDim, 10.5 Regular with tracking 0.12, centred in (area.x,
// area.y, area.width, 14).
TextRoom captionRoom (const juce::String& text, juce::Rectangle<int> area);
void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& look, const juce::String& text, juce::Rectangle<int> area);
} // namespace family
