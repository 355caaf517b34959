#include "family/ScalingEditor.h"

#include "family/HostWindow.h"
#include "family/Preferences.h"

#include <cmath>

namespace family
{
namespace
{
constexpr int meterWidth = 64, stripHeight = 78;

int roundHalfEven (double v)
{
    return (int) std::nearbyint (v); // the default rounding mode: halves to even
}
} // namespace

ScalingEditor::ScalingEditor (juce::AudioProcessor& p, std::unique_ptr<juce::Component> ownedContent)
    : juce::AudioProcessorEditor (p), content (std::move (ownedContent))
{
    jassert (content != nullptr);
    const int w = content->getWidth() < 2 ? 1 : content->getWidth();
    const int h = content->getHeight() < 2 ? 1 : content->getHeight();
    contentHeight = h;

    addAndMakeVisible (holder);
    holder.addAndMakeVisible (*content);

    if (auto* host = dynamic_cast<IoHost*> (&p))
    {
        strip = std::make_unique<IoStrip> (*host);
        inputMeter = std::make_unique<LevelMeter> (*host, false);
        holder.addAndMakeVisible (*inputMeter);
        outputMeter = std::make_unique<LevelMeter> (*host, true);
        holder.addAndMakeVisible (*outputMeter);
        // The strip in front of the meters: where the scale puts the meters' bottom edge inside a
        // row of pixels, that row belongs to the strip's top line, which the strip then draws over
        // the meters as it does over the content beside them, whole pixels and partial repaints alike.
        holder.addAndMakeVisible (*strip);
    }

    const bool meters = inputMeter != nullptr;
    baseWidth = meters ? w + 2 * meterWidth : w;
    baseHeight = strip != nullptr ? h + stripHeight : h;
    holder.setSize (baseWidth, baseHeight);
    const int m = meters ? meterWidth : 0;
    content->setBounds (m, 0, w, h);
    if (meters)
    {
        inputMeter->setBounds (0, 0, meterWidth, h);
        outputMeter->setBounds (w + meterWidth, 0, meterWidth, h);
    }
    if (strip != nullptr)
        strip->setBounds (0, h, baseWidth, stripHeight);

    hosted = p.wrapperType != juce::AudioProcessor::wrapperType_Standalone && p.wrapperType != juce::AudioProcessor::wrapperType_Undefined;
    getProperties().set (Knob::inPluginHostProperty, hosted);

    setResizable (true, true);
    shape.setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    shape.setSizeLimits (baseWidth * 7 / 10, baseHeight * 7 / 10, baseWidth * 5 / 2, baseHeight * 5 / 2);
    // A plug-in host that sizes the window to its own shape gets it (the parts show as large as
    // fits, centred); the corner keeps the shape while it is dragged.
    shape.keepShape = ! hosted;
    setConstrainer (&shape);

    // Through the guarded reader: a damaged preference file opens the window at its default size.
    // In a plug-in host the window first shows at the smallest scale and grows to the stored one
    // once the host has it: hosts that take the size a plug-in's window opens at as its smallest
    // (Ardour's VST3 windows do) then let it shrink to 70 % again.
    const double s = preferredScale();
    if (hosted && s > minimumScale)
    {
        setScale (minimumScale);
        pendingScale = s;
    }
    else
    {
        setSize (roundHalfEven (baseWidth * s), roundHalfEven (baseHeight * s));
    }

    // A click on a background or on the resize corner leaves the keyboard where it is: the
    // framework would hand it to the first control, its focus ring shown as if the user had chosen it.
    for (auto* c : { (juce::Component*) this, &holder, content.get(), (juce::Component*) strip.get(), (juce::Component*) resizableCorner.get() })
        if (c != nullptr)
            c->setMouseClickGrabsKeyboardFocus (false);

    // Everything is painted: the parts, and around them, in a window of another shape, the background.
    setOpaque (true);
    addMouseListener (&menuOpener, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    shownBackground = familyPalette (*content).background;
    startTimer (250);
}

ScalingEditor::~ScalingEditor()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    removeMouseListener (&menuOpener);
    // A failed save keeps the old size for next time; nothing to report.
    setPreferredScale (pendingScale > 0.0 ? pendingScale : (double) scale());
    outputMeter.reset();
    inputMeter.reset();
    strip.reset();
    content.reset();
}

float ScalingEditor::scale() const noexcept
{
    // The width sets the scale, unless the window is lower than that scale needs (by more than the
    // pixel that rounding the height costs): then the height does.
    const float across = (float) getWidth() / (float) baseWidth;
    if ((float) getHeight() >= (float) baseHeight * across - 1.0f)
        return juce::jmax (0.0f, across);
    return juce::jmax (0.0f, (float) getHeight() / (float) baseHeight);
}

void ScalingEditor::resized()
{
    // The whole editor, as large as it fits, in the middle of a window of another shape; placed on
    // whole pixels, and where the shape is right to the pixel not moved at all.
    const float f = scale();
    const float x = std::floor (((float) getWidth() - (float) baseWidth * f) * 0.5f);
    const float y = std::floor (((float) getHeight() - (float) baseHeight * f) * 0.5f);
    holder.setTransform (juce::AffineTransform::scale (f).translated (juce::jmax (0.0f, x), juce::jmax (0.0f, y)));
    holder.setBounds (0, 0, baseWidth, baseHeight);
}

void ScalingEditor::paint (juce::Graphics& g)
{
    shownBackground = content != nullptr ? familyPalette (*content).background : familyPalette (*this).background;
    g.fillAll (shownBackground);
}

void ScalingEditor::timerCallback()
{
    growToStoredScale();

    // The bands beside the parts follow the theme.
    if (content != nullptr && familyPalette (*content).background != shownBackground)
        repaint();
}

namespace
{
juce::TextEditor* openValueBoxIn (juce::Component& c)
{
    for (auto* child : c.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (auto* field = label->getCurrentTextEditor())
                return field;
        if (auto* field = openValueBoxIn (*child))
            return field;
    }
    return nullptr;
}
} // namespace

void ScalingEditor::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr || ! isParentOf (focused))
        return;
    if (auto* field = openValueBoxIn (holder); field != nullptr && ! field->hasKeyboardFocus (true))
        field->grabKeyboardFocus();
}

bool ScalingEditor::growToStoredScale()
{
    if (pendingScale <= 0.0 || ! isShowing())
        return false;
    setScale (pendingScale);
    return true;
}

void ScalingEditor::setScale (double newScale)
{
    const double s = juce::jlimit (minimumScale, maximumScale, newScale);
    pendingScale = -1.0;
    const juce::ScopedValueSetter<bool> own (settingScale, true);
    setSize (roundHalfEven (baseWidth * s), roundHalfEven (baseHeight * s));
}

bool ScalingEditor::opensScaleMenu (const juce::Component& c) const
{
    return &c == this || &c == &holder || &c == content.get() || &c == strip.get() || &c == resizableCorner.get();
}

juce::PopupMenu ScalingEditor::scaleMenu() const
{
    juce::PopupMenu menu;
    const float now = scale();
    int id = 1;
    for (const double s : menuScales)
    {
        const bool current = std::abs ((double) now - s) < 0.005;
        menu.addItem (id++, juce::String (juce::roundToInt (s * 100.0)) + " %", true, current);
    }
    return menu;
}

void ScalingEditor::showScaleMenu()
{
    juce::Component::SafePointer<ScalingEditor> self (this);
    auto menu = scaleMenu();
    if (content != nullptr)
        menu.setLookAndFeel (&content->getLookAndFeel());
    // The framework closes a menu as soon as it opens while the window has not the keyboard (a
    // host's window that embeds the editor keeps it, and has it back whenever the editor returns
    // it): the editor takes the keyboard while its menu is open, and a host gets it back after.
    const bool tookKeys = ! juce::Process::isForegroundProcess() || juce::Component::getCurrentlyFocusedComponent() == nullptr;
    if (tookKeys && isShowing())
    {
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
    }
    // Inside the editor's own window: a host's embedded window is no place for a window of its own.
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this).withMousePosition(), [self, tookKeys] (int chosen) {
        if (self == nullptr)
            return;
        if (tookKeys)
        {
            self->setWantsKeyboardFocus (false);
            if (self->hosted && self->isShowing())
                returnKeysToHost (*self);
        }
        if (chosen >= 1 && chosen <= (int) std::size (menuScales))
            self->setScale (menuScales[chosen - 1]);
    });
}

void ScalingEditor::Shape::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                        const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
{
    if (keepShape || cornerHeld)
    {
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
        return;
    }
    const double ratio = getFixedAspectRatio();
    setFixedAspectRatio (0.0);
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
    setFixedAspectRatio (ratio);
}

void ScalingEditor::Shape::applyBoundsToComponent (juce::Component& component, juce::Rectangle<int> bounds)
{
    const juce::ScopedValueSetter<bool> own (applying, true);
    juce::ComponentBoundsConstrainer::applyBoundsToComponent (component, bounds);
}

void ScalingEditor::MenuOpener::mouseUp (const juce::MouseEvent&)
{
    editor.shape.cornerHeld = false;
}

void ScalingEditor::MenuOpener::mouseDown (const juce::MouseEvent& e)
{
    editor.shape.cornerHeld = e.eventComponent != nullptr && e.eventComponent == editor.resizableCorner.get();
    if (e.mods.isPopupMenu() && e.eventComponent != nullptr && editor.opensScaleMenu (*e.eventComponent))
        editor.showScaleMenu();
}

std::unique_ptr<juce::PropertiesFile> ScalingEditor::sharedOptions() const
{
    // For callers that want the shared file itself; the editor's own scale goes through the
    // guarded preferredScale / setPreferredScale.
    return openSharedPreferences();
}
} // namespace family
