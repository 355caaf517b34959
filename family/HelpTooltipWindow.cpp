#include "family/HelpTooltipWindow.h"

#include "family/Preferences.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#if defined(__GNUC__) || defined(__clang__)
 #include <cxxabi.h>
#endif

namespace family
{
namespace
{
// The dynamic class of a component, readable where the compiler can demangle it.
juce::String typeName (const juce::Component& c)
{
    const char* raw = typeid (c).name();
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    if (char* demangled = abi::__cxa_demangle (raw, nullptr, nullptr, &status))
    {
        juce::String name (demangled);
        // The demangler allocates with malloc, so its buffer needs free, and only after the String
        // has copied it.
        std::free (demangled);
        return name;
    }
#endif
    return raw;
}
} // namespace

HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent) : juce::TooltipWindow (parent, 700)
{
    // Set before the timer can start, since the callback walks the tree from this root.
    auditor.root = parent;
    if (std::getenv ("VA_TIPS") != nullptr)
        auditor.startTimer (120);
}

HelpTooltipWindow::~HelpTooltipWindow()
{
    auditor.stopTimer();
}

bool HelpTooltipWindow::showsTipFor (juce::Component& c)
{
    return dynamic_cast<AlwaysShowsTip*> (&c) != nullptr || helpOn();
}

juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    auto tip = showsTipFor (c) ? juce::TooltipWindow::getTipFor (c) : juce::String();
    if (tip.isNotEmpty())
    {
        // A slider's value box carries its slider's tip: the tip explains the whole knob.
        auto* owner = &c;
        if (auto* slider = c.findParentComponentOfClass<juce::Slider>(); slider != nullptr && dynamic_cast<juce::Slider*> (&c) == nullptr)
            owner = slider;
        tipOwner = owner;
    }
    return tip;
}

juce::Point<int> HelpTooltipWindow::placeBeside (juce::Rectangle<int> control, juce::Point<int> tipSize, juce::Rectangle<int> area)
{
    const int w = tipSize.x, h = tipSize.y;
    const auto across = [&] (int x) { return juce::jmax (area.getX(), juce::jmin (x, area.getRight() - w)); };
    const auto upDown = [&] (int y) { return juce::jmax (area.getY(), juce::jmin (y, area.getBottom() - h)); };

    const int centredX = across (control.getCentreX() - w / 2);
    const int below = control.getBottom() + tipGap;
    if (below + h <= area.getBottom())
        return { centredX, juce::jmax (below, area.getY()) };
    const int above = juce::jmin (control.getY() - tipGap, area.getBottom()) - h;
    if (above >= area.getY())
        return { centredX, above };

    // Neither below nor above: beside it, right or left, whichever has the room.
    const int centredY = upDown (control.getCentreY() - h / 2);
    const int right = control.getRight() + tipGap;
    if (right + w <= area.getRight())
        return { juce::jmax (right, area.getX()), centredY };
    const int left = juce::jmin (control.getX() - tipGap, area.getRight()) - w;
    if (left >= area.getX())
        return { left, centredY };
    return { centredX, upDown (below) };
}

void HelpTooltipWindow::moved()
{
    placeBesideOwner();
}

void HelpTooltipWindow::resized()
{
    juce::TooltipWindow::resized();
    placeBesideOwner();
}

void HelpTooltipWindow::visibilityChanged()
{
    juce::TooltipWindow::visibilityChanged();
    placeBesideOwner();
}

void HelpTooltipWindow::placeBesideOwner()
{
    auto* parent = getParentComponent();
    auto* owner = tipOwner.getComponent();
    if (placing || parent == nullptr || owner == nullptr || ! isVisible() || getWidth() <= 0)
        return;
    const juce::ScopedValueSetter<bool> guard (placing, true);
    const auto control = parent->getLocalArea (owner, owner->getLocalBounds()).getSmallestIntegerContainer();
    setTopLeftPosition (placeBeside (control, { getWidth(), getHeight() }, parent->getLocalBounds()));
}

void HelpTooltipWindow::Auditor::timerCallback()
{
    // Stopping first makes the audit run once instead of every 120 ms. If the root no longer
    // exists by then, nothing is printed.
    stopTimer();
    if (auto* r = root.getComponent())
    {
        std::printf ("--- help text audit of %s (%dx%d)\n", typeName (*r).toRawUTF8(), r->getWidth(), r->getHeight());
        auditTooltips (*r, 0);
        std::fflush (stdout);
    }
}

void auditTooltips (juce::Component& component, int depth)
{
    // A slider's own parts (its text box, which the framework gives the slider's tip, and its
    // buttons) are the slider: listed once, with the slider.
    auto* slider = dynamic_cast<juce::Slider*> (&component);
    const juce::String indent = juce::String::repeatedString ("  ", depth);

    for (auto* child : component.getChildren())
    {
        if (! child->isVisible() || child->getWidth() < 4 || child->getHeight() < 4)
            continue;

        auto* button = dynamic_cast<juce::Button*> (child);
        auto* client = dynamic_cast<juce::TooltipClient*> (child);
        const bool control = button != nullptr || client != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr
                             || dynamic_cast<juce::ComboBox*> (child) != nullptr;
        if (! control)
        {
            auditTooltips (*child, depth + 1);
            continue;
        }

        const juce::String tip = client != nullptr ? client->getTooltip() : juce::String();
        if (slider != nullptr && (tip.isEmpty() || tip == slider->getTooltip()))
            continue;

        std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n", indent.toRawUTF8(), typeName (*child).toRawUTF8(), child->getX(),
                     child->getY(), child->getWidth(), child->getHeight(),
                     button != nullptr ? button->getButtonText().toRawUTF8() : "", tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
        auditTooltips (*child, depth + 1);
    }
}
} // namespace family
