#pragma once

#include "family/DeltaControl.h"
#include "family/FamilyLookAndFeel.h"
#include "family/HelpTooltipWindow.h"
#include "family/Knob.h"

#include <functional>
#include <vector>

class ThrackAudioProcessor;

// A row of equal segments, one label each, exactly one selected. Picks on mouse up by the integer
// slice under the pointer; boxed style (separate rounded boxes) or pill style (sliding thumb).
class SegmentedSwitch : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    explicit SegmentedSwitch (juce::StringArray labels);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // What a user's pick does: the plain switch selects and calls onPick.
    virtual void userPicked (int index);

    // Segment under an x in the switch's coordinates, limited to 0 .. n - 1.
    int segmentAt (int x) const noexcept;

    std::function<void (int)> onPick;
    juce::StringArray labels;
    int selected = 0;
    int hovered = -1;
    bool boxed = false;
};

// The switch bound to a choice parameter: a pick is one complete host gesture; the selection
// follows the parameter.
class SegmentedControl : public SegmentedSwitch
{
public:
    SegmentedControl (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID, juce::StringArray labels);

    void userPicked (int index) override;

private:
    juce::ParameterAttachment attachment;
};

// Light/dark switch: a ring with its right half filled. The editor installs its click action.
class ThemeButton : public juce::Button
{
public:
    ThemeButton();
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// Pop-up help switch: a question mark, in a filled accent disc while help is on. Toggles the shared
// "help" preference on a click, and shows its own tip even while help is off.
class HelpButton : public juce::Button,
                   public family::AlwaysShowsTip
{
public:
    HelpButton();
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The content of the plug-in's window (580 x 290, never resized): mode switch, Air, Amount and
// Thrack knobs, delta, theme and help switches. The scaling editor places and scales it.
class ThrackAudioProcessorEditor : public juce::Component,
                                   public juce::Timer
{
public:
    explicit ThrackAudioProcessorEditor (ThrackAudioProcessor&);
    ~ThrackAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    static juce::String amountText (double value);
    static juce::String thrackText (double value);

    // The texts painted behind the controls, each in the room it is drawn in: the title, the maker
    // line, the column captions and the Thrack knob's side labels.
    family::TextRoom titleRoom() const;
    family::TextRoom makerRoom() const;
    family::TextRoom captionRoom (int column) const; // 0 MODE, 1 AMOUNT, 2 THRACK
    family::TextRoom sideLabelRoom (bool attack) const;
    std::vector<family::TextRoom> textRooms() const;

    // The logo as the window's top left corner shows it, in window coordinates (inside logoBounds);
    // the application icon is drawn by the same code.
    static void drawLogo (juce::Graphics&, juce::Colour accent, bool dark);
    static constexpr float logoBounds[4] = { 30.0f, 20.0f, 15.70909f, 24.0f }; // x, y, width, height

    ThrackAudioProcessor& processor;
    family::DeltaControl deltaControl;
    FamilyLookAndFeel look;
    family::HelpTooltipWindow tips;
    SegmentedControl modeSwitch;
    juce::TextButton airButton { "Air" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> airAttachment;
    family::Knob amountSlider; // rotary, horizontal and vertical drag, text box below
    family::Knob thrackSlider;
    ThemeButton themeButton;
    HelpButton helpButton;
    juce::AudioProcessorValueTreeState::SliderAttachment amountAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment thrackAttachment;
    juce::Rectangle<int> bodyArea, modeArea, amountArea, thrackArea;
};
