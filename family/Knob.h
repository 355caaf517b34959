#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// A rotary knob as the family's editors use it, with the hand habits of audio software:
// - shift-drag turns it at a tenth of the normal speed (also when shift is pressed mid-drag);
// - Ctrl-click, double-click and Alt-click return it to its double-click value, as one gesture;
// - each notch of the mouse wheel moves it by `wheelStep` (a fifth of that with shift), whatever
//   the range, with finer steps than the knob's interval gathered until they add up to one;
// - no velocity mode, with or without a modifier key;
// - keyboard: Tab reaches it (not its value box), the arrow keys step it, Return opens its value
//   box and a digit, sign or point opens it with that character typed; Escape hands the keys back
//   (to the host, in a plug-in host's window).
class Knob : public juce::Slider
{
public:
    Knob();

    void setWheelStep (double valuePerNotch) noexcept { wheelStep = valuePerNotch; }
    double getWheelStep() const noexcept { return wheelStep; }

    // The fraction of the normal speed a shift-drag turns at.
    static constexpr float fineDragFactor = 0.1f;
    // The wheel's step with shift, as a fraction of `wheelStep`.
    static constexpr double fineWheelFactor = 0.2;
    // The wheel movement of one notch of a mouse wheel as the framework reports it.
    static float wheelNotch() noexcept;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;

    // The text box the framework builds inside the slider, or null.
    juce::Label* valueBox() const;

    // Whether the focus ring shows (the knob's "focusRing" property, which the family look reads):
    // while the knob has the keys and got them from the person (Tab, a click, the value box
    // handing them back), not from the window taking the keyboard.
    bool showsFocusRing() const { return ringWanted && hasKeyboardFocus (false); }

    // Set (true) on an editor in a plug-in host's window: Escape there hands the keys to the host.
    static constexpr const char* inPluginHostProperty = "inPluginHost";

private:
    // The pointer position handed to the slider's own drag: it moves at a tenth of the real
    // pointer's speed while shift is down.
    juce::MouseEvent withDragPosition (const juce::MouseEvent&);
    void keepValueBoxOutOfTabOrder();

    double wheelStep = 1.0;
    double wheelRest = 0.0; // wheel movement below the knob's interval, not yet applied
    bool resetClick = false; // the press was a Ctrl-click: the drag and release that follow do nothing
    bool ringWanted = false, backFromBox = false;
    juce::Point<float> lastReal, dragPosition;
};
} // namespace family
