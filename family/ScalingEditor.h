#pragma once

#include "family/IoStrip.h"
#include "family/LevelMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
// The editor a host sees: the plug-in's content with the two meters beside it and the strip below,
// all laid out once at their unscaled size and shown through one scale transform. The window
// resizes from 70 % to 250 % at a fixed aspect ratio; its scale is stored per user on closing.
// A window of another shape (a host that sizes it freely) shows the whole editor as large as fits,
// centred on the background colour. A right-click on the resize corner or on the background
// offers the usual scales.
class ScalingEditor : public juce::AudioProcessorEditor,
                      private juce::Timer,
                      private juce::FocusChangeListener
{
public:
    ScalingEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::Component> content);
    ~ScalingEditor() override;

    void resized() override;
    void paint (juce::Graphics&) override;

    // The scales the menu offers, smallest first.
    static constexpr double menuScales[] = { 0.7, 0.85, 1.0, 1.25, 1.5, 2.0, 2.5 };
    static constexpr double minimumScale = 0.7, maximumScale = 2.5;

    // Whether the editor is a plug-in's in a host's window (not the Standalone's, nor a test's).
    bool isInPluginHost() const noexcept { return hosted; }

    // The stored scale the window grows to once a plug-in host shows it, or below 0 when none is due.
    double getPendingScale() const noexcept { return pendingScale; }
    // Asks for that scale's size if one is due and the window is on screen (the editor's timer
    // calls it); whether it did.
    bool growToStoredScale();

    // The scale everything is shown at: as large as the whole editor fits the window.
    float scale() const noexcept;
    // Asks for the window size of a scale (limited to 0.7 .. 2.5); the host may answer otherwise.
    void setScale (double newScale);
    // Whether a change of size now is the editor's own (a scale it asks for, its corner being
    // dragged), not one the host makes.
    bool isSizingItself() const noexcept { return settingScale || shape.applying; }
    // Whether a right-click on the component opens the scale menu: the resize corner, the window's
    // background and the backgrounds of its parts, not their controls.
    bool opensScaleMenu (const juce::Component&) const;
    // The scale menu, its items' ids 1 .. 7 standing for menuScales; the current scale ticked.
    juce::PopupMenu scaleMenu() const;
    void showScaleMenu();

    std::unique_ptr<juce::PropertiesFile> sharedOptions() const;

    // Access for tests and tools.
    juce::Component& getHolder() noexcept { return holder; }
    juce::Component* getContent() const noexcept { return content.get(); }
    IoStrip* getStrip() const noexcept { return strip.get(); }
    LevelMeter* getInputMeter() const noexcept { return inputMeter.get(); }
    LevelMeter* getOutputMeter() const noexcept { return outputMeter.get(); }
    int getBaseWidth() const noexcept { return baseWidth; }
    int getBaseHeight() const noexcept { return baseHeight; }

private:
    void timerCallback() override;
    // A value box being typed into keeps the keys while it is open: when the window gets the
    // keyboard back from the host, the framework hands it to the control that had it before the
    // box opened, which would leave the box open and deaf. Any other way out of a box closes it.
    void globalFocusChanged (juce::Component* focused) override;

    struct MenuOpener : juce::MouseListener
    {
        explicit MenuOpener (ScalingEditor& e) : editor (e) {}
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        ScalingEditor& editor;
    };

    // The window's limits and aspect ratio. The ratio is kept always in the Standalone, and in a
    // plug-in host while the corner is dragged: what a host asks for otherwise is only limited.
    struct Shape : juce::ComponentBoundsConstrainer
    {
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) override;
        // (the corner's sizes reach the window through here)
        void applyBoundsToComponent (juce::Component&, juce::Rectangle<int> bounds) override;
        bool keepShape = true, cornerHeld = false, applying = false;
    };

    Shape shape;
    juce::Component holder;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inputMeter;
    std::unique_ptr<LevelMeter> outputMeter;
    int baseWidth = 1;
    int baseHeight = 1;
    int contentHeight = 1;
    MenuOpener menuOpener { *this };
    juce::Colour shownBackground;
    double pendingScale = -1.0;
    bool hosted = false, settingScale = false;
};
} // namespace family
