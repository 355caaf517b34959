#include "family/Knob.h"

#include "family/HostWindow.h"

#include <cmath>

namespace family
{
Knob::Knob() : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow)
{
    // A slow drag moves the knob as a fast one does: no speed-dependent mode, not even with a key.
    setVelocityBasedMode (false);
    setVelocityModeParameters (1.0, 1, 0.0, false);
    setWantsKeyboardFocus (true);
    // Tab goes from knob to knob: the value box inside is not a stop of its own (it opens on a
    // click, Return or a typed digit).
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    getProperties().set ("focusRing", false);
}

float Knob::wheelNotch() noexcept
{
#if JUCE_WINDOWS
    return 120.0f / 256.0f;
#else
    return 50.0f / 256.0f; // X11 and the framework's other platforms' line steps
#endif
}

juce::Label* Knob::valueBox() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

juce::MouseEvent Knob::withDragPosition (const juce::MouseEvent& e)
{
    const auto moved = e.position - lastReal;
    lastReal = e.position;
    dragPosition += e.mods.isShiftDown() ? moved * fineDragFactor : moved;
    return e.withNewPosition (dragPosition);
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    resetClick = false;
    if (e.mods.isCtrlDown() && ! e.mods.isPopupMenu() && isEnabled())
    {
        // As a double-click does: the knob's return value, as one gesture of its own.
        resetClick = true;
        juce::Slider::mouseDoubleClick (e);
        return;
    }
    lastReal = dragPosition = e.position;
    juce::Slider::mouseDown (e);
}

void Knob::mouseDrag (const juce::MouseEvent& e)
{
    if (! resetClick)
        juce::Slider::mouseDrag (withDragPosition (e));
}

void Knob::mouseUp (const juce::MouseEvent& e)
{
    if (std::exchange (resetClick, false))
        return;
    juce::Slider::mouseUp (withDragPosition (e));
}

void Knob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || ! isScrollWheelEnabled() || e.mods.isAnyMouseButtonDown() || getMaximum() <= getMinimum())
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    float amount = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;
    if (amount == 0.0f)
        return;
    if ((amount > 0.0f) != (wheelRest > 0.0) && wheelRest != 0.0)
        wheelRest = 0.0; // turned back: what was gathered the other way is dropped

    const double step = wheelStep * (e.mods.isShiftDown() ? fineWheelFactor : 1.0);
    const double move = (double) (amount / wheelNotch()) * step + wheelRest;
    const double interval = getInterval();
    double applied = move;
    if (interval > 0.0)
    {
        // Whole intervals only; a quotient a rounding error short of a whole number counts as it.
        double steps = move / interval;
        const double nearest = std::round (steps);
        if (std::abs (steps - nearest) < 1.0e-6)
            steps = nearest;
        applied = interval * std::trunc (steps);
    }
    wheelRest = move - applied;
    if (applied == 0.0)
        return;

    if (auto* box = valueBox())
        box->hideEditor (false);

    const double from = getValue();
    const double to = snapValue (juce::jlimit (getMinimum(), getMaximum(), from + applied), juce::Slider::notDragging);
    if (to == from)
    {
        wheelRest = 0.0; // at an end of the range
        return;
    }
    const juce::Slider::ScopedDragNotification gesture (*this);
    setValue (to, juce::sendNotificationSync);
}

bool Knob::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown())
    {
        if (key.isKeyCode (juce::KeyPress::returnKey))
        {
            showTextBox();
            return true;
        }

        // Escape: the keys go back to where they were before the knob took them, the host.
        if (key.isKeyCode (juce::KeyPress::escapeKey))
        {
            bool inHost = false;
            for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
                inHost = inHost || (bool) c->getProperties()[inPluginHostProperty];
            if (inHost)
                returnKeysToHost (*this);
            else
                juce::Component::unfocusAllComponents();
            return true;
        }

        const auto c = key.getTextCharacter();
        if (juce::CharacterFunctions::isDigit (c) || c == '-' || c == '+' || c == '.' || c == ',' || c == 0x2212)
        {
            showTextBox();
            if (auto* box = valueBox())
                if (auto* field = box->getCurrentTextEditor())
                {
                    field->setText (juce::String::charToString (c), false);
                    field->moveCaretToEnd();
                }
            return true;
        }
    }
    return juce::Slider::keyPressed (key);
}

void Knob::focusGained (FocusChangeType cause)
{
    // A window that gets the keyboard back gives them to the knob that had them (which keeps its
    // ring as it was) or to the first knob (which shows none: nobody chose it).
    if (cause != focusChangedDirectly || std::exchange (backFromBox, false))
        ringWanted = true;
    getProperties().set ("focusRing", ringWanted);
    juce::Slider::focusGained (cause);
    repaint(); // the focus ring
}

void Knob::focusLost (FocusChangeType cause)
{
    juce::Slider::focusLost (cause);
    repaint();
}

void Knob::keepValueBoxOutOfTabOrder()
{
    auto* box = valueBox();
    if (box == nullptr)
        return;

    // Return or Escape in the box hands the keys back to the knob, so Tab and the arrow keys go
    // on from where the typing was; a click elsewhere, which took the keys, leaves them there.
    box->onEditorHide = [this, box] {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr || ! box->isParentOf (focused))
            return;
        juce::Component::SafePointer<Knob> self (this);
        juce::MessageManager::callAsync ([self] {
            if (self != nullptr && self->isShowing())
            {
                self->backFromBox = true;
                self->grabKeyboardFocus();
                self->backFromBox = false;
            }
        });
    };
}

void Knob::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged(); // builds a new value box
    keepValueBoxOutOfTabOrder();
}

void Knob::enablementChanged()
{
    juce::Slider::enablementChanged();
    keepValueBoxOutOfTabOrder();
}
} // namespace family
