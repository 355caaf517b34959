#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// A control that explains itself whether pop-up help is on or off (the help switch: otherwise
// nobody could find out what it does while help is off). The pop-up help window asks for it by a
// dynamic type test.
class AlwaysShowsTip
{
public:
    virtual ~AlwaysShowsTip() = default;
};

// Pop-up help: shows a control's tooltip only while the shared "help" preference is on (the help
// switch always explains itself). With VA_TIPS set it prints an audit of the editor's component
// tree to standard output once, 120 ms after it was built.
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    explicit HelpTooltipWindow (juce::Component* parent);
    ~HelpTooltipWindow() override;

    juce::String getTipFor (juce::Component&) override;

    // Where a tip of the given size goes for a control (both in the coordinates of `area`, the
    // room the tip has): below it, or above it when there is no room below, centred on it and
    // moved sideways as far as it must to stay in the room; beside it when neither fits. Never
    // over the control, as long as the room has space for the tip anywhere around it.
    static juce::Point<int> placeBeside (juce::Rectangle<int> control, juce::Point<int> tipSize, juce::Rectangle<int> area);
    static constexpr int tipGap = 4;

    // The control the tip on show belongs to, or null.
    juce::Component* getTipOwner() const noexcept { return tipOwner.getComponent(); }

    // Whether a tip may show for the component now: help is on, or the component always shows its tip.
    static bool showsTipFor (juce::Component&);

    class Auditor : public juce::Timer
    {
    public:
        void timerCallback() override;
        juce::Component::SafePointer<juce::Component> root;
    };

    Auditor auditor;

private:
    // The framework puts the tip by the mouse; it is moved beside its control here.
    void moved() override;
    void resized() override;
    void visibilityChanged() override;
    void placeBesideOwner();

    juce::Component::SafePointer<juce::Component> tipOwner;
    bool placing = false;
};

// One line per control below component (see the audit format), children indented by depth.
void auditTooltips (juce::Component& component, int depth);
} // namespace family
