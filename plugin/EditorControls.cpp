// The editor's own small controls: the segmented mode switch and the theme and help switches.

#include "plugin/PluginEditor.h"

#include "family/Preferences.h"

#include <cmath>

namespace
{
// Self-drawn controls never take keyboard focus: a click must leave it with the host.
void neverFocus (juce::Component& c)
{
    c.setWantsKeyboardFocus (false);
    c.setMouseClickGrabsKeyboardFocus (false);
}

// Corner of a centred square icon of the given size inside a button.
juce::Point<float> iconCorner (const juce::Component& c, float size)
{
    // Example: in a 28 x 28 button a 16 px icon starts at (6, 6) and an 18 px one at (5, 5). An
    // odd difference gives a half-pixel corner.
    return { ((float) c.getWidth() - size) * 0.5f, ((float) c.getHeight() - size) * 0.5f };
}

// Hover and press share one colour, so pressing a button already under the pointer does not change
// its icon.
juce::Colour iconColour (const FamilyPalette& pal, bool highlighted, bool down)
{
    return highlighted || down ? pal.text : pal.textDim;
}
} // namespace

//==============================================================================
SegmentedSwitch::SegmentedSwitch (juce::StringArray labelsToUse) : labels (std::move (labelsToUse))
{
    neverFocus (*this);
}

int SegmentedSwitch::segmentAt (int x) const noexcept
{
    // Splits the full width into n equal integer slices: with 5 labels over 208 px, x = 41 gives
    // 205 / 208 = 0 and x = 42 gives 210 / 208 = 1. The divisor is at least 1, so a switch without
    // a size yet does not divide by zero, and an x outside the switch lands on the first or last
    // segment.
    const int n = labels.size();
    if (n <= 0)
        return 0;
    return juce::jlimit (0, n - 1, (n * x) / juce::jmax (1, getWidth()));
}

void SegmentedSwitch::mouseMove (const juce::MouseEvent& e)
{
    const int index = segmentAt (e.getPosition().x);
    // Mouse moves arrive in large numbers; only a change of segment costs a repaint.
    if (index != hovered)
    {
        hovered = index;
        repaint();
    }
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SegmentedSwitch::mouseExit (const juce::MouseEvent&)
{
    // -1 equals no segment index, so paint() then draws no hover fill.
    if (hovered != -1)
    {
        hovered = -1;
        repaint();
    }
}

void SegmentedSwitch::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the mouse-up to the component that was pressed, even when the pointer has left
    // it. The bounds check lets a user drag off the switch to cancel. The pick is the segment
    // under the release, not the one under the press.
    const auto p = e.getPosition();
    if (p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight())
        userPicked (segmentAt (p.x));
}

void SegmentedSwitch::userPicked (int index)
{
    // The selection is set before onPick runs, so the callback already sees it. onPick also runs
    // when the selected segment is picked again, and it receives the index as passed in, not the
    // limited one.
    selected = juce::jlimit (0, juce::jmax (0, labels.size() - 1), index);
    repaint();
    if (onPick)
        onPick (index);
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto& pal = familyPalette (*this);
    const int n = labels.size();
    const float W = (float) getWidth(), H = (float) getHeight();
    g.setFont (familyFont (12.0f, false));

    if (boxed)
    {
        // Without labels nothing is drawn, and the division by n below is never reached.
        if (n <= 0)
            return;

        // A 1 px margin surrounds the row and 6 px separate the boxes: 208 px and 5 labels give
        // (206 - 24) / 5 = 36.4 px each, one every 42.4 px. segmentAt() knows nothing of the gaps,
        // so a click in one picks a neighbour.
        const float s = (juce::jmax (0.0f, W - 2.0f) - 6.0f * (float) (n - 1)) / (float) n;
        const float h = juce::jmax (0.0f, H - 2.0f);
        for (int i = 0; i < n; ++i)
        {
            const float x = 1.0f + (float) i * (s + 6.0f);
            const juce::Rectangle<float> box (x, 1.0f, s, h);

            // Selected is tested before hovered, so the selected box does not change under the
            // pointer.
            if (i == selected)
            {
                g.setColour (pal.accent.withAlpha ((juce::uint8) 0x2b));
                g.fillRoundedRectangle (box, 9.0f);
            }
            else if (i == hovered)
            {
                g.setColour (pal.raised.withAlpha ((juce::uint8) 0x99));
                g.fillRoundedRectangle (box, 9.0f);
            }

            // Strokes are centred on their path; the half-pixel inset keeps a 1 px outline inside
            // the box.
            const juce::Rectangle<float> outline (x + 0.5f, 1.5f, juce::jmax (0.0f, s - 1.0f), juce::jmax (0.0f, h - 1.0f));
            if (i == selected)
            {
                g.setColour (pal.accent);
                g.drawRoundedRectangle (outline, 9.0f, 1.3f);
            }
            else
            {
                g.setColour (pal.textDim.withAlpha ((juce::uint8) 0x73));
                g.drawRoundedRectangle (outline, 9.0f, 1.0f);
            }

            g.setColour (pal.text);
            g.drawText (labels[i], box, juce::Justification::centred, true);
        }
        return;
    }

    // The corner radius is half the height, which makes the ends semicircles. Unlike the boxed
    // style, the empty track is drawn even without labels.
    const juce::Rectangle<float> outer (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f));
    g.setColour (pal.well.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (outer, outer.getHeight() * 0.5f);
    g.setColour (pal.textDim.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (outer, outer.getHeight() * 0.5f, 1.0f);

    if (n <= 0)
        return;

    // Each thumb keeps 2 px from the edges of its slice: a 202 px switch with 2 labels has 100 px
    // slices and 96 px thumbs, at x = 3 and x = 103.
    const float s = outer.getWidth() / (float) n;
    const float innerW = juce::jmax (0.0f, s - 4.0f), innerH = juce::jmax (0.0f, outer.getHeight() - 4.0f);
    const float corner = innerH * 0.5f;
    const auto dimText = pal.text.withAlpha ((juce::uint8) 0xb2);

    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> inner ((float) i * s + 3.0f, 3.0f, innerW, innerH);
        auto labelColour = dimText;

        if (i == selected)
        {
            juce::Path thumb;
            thumb.addRoundedRectangle (inner, corner);
            // The shadow goes first so that the thumb covers its middle. Its opacity grows with
            // the palette's strength, up to 0.5.
            juce::DropShadow (juce::Colours::black.withAlpha (juce::jmin (0.12f * pal.shadowStrength, 0.5f)), 5, { 0, 1 })
                .drawForPath (g, thumb);
            g.setColour (pal.raised);
            g.fillPath (thumb);
            labelColour = pal.text;
        }
        else if (i == hovered)
        {
            g.setColour (pal.raised.withAlpha ((juce::uint8) 0x8c));
            g.fillRoundedRectangle (inner, corner);
        }

        g.setColour (labelColour);
        g.drawText (labels[i], inner, juce::Justification::centred, true);
    }
}

//==============================================================================
SegmentedControl::SegmentedControl (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
                                    juce::StringArray labelsToUse)
    : SegmentedSwitch (std::move (labelsToUse)),
      attachment (*parameters.getParameter (parameterID),
                  [this] (float value)
                  {
                      // Nearest choice, halves to even; values beyond the labels select the last one.
                      const auto index = (int) juce::jlimit (0.0f, (float) juce::jmax (0, labels.size() - 1), std::nearbyint (value));
                      // Set directly, not through userPicked(), which would send the value back to
                      // the parameter it came from.
                      selected = index;
                      repaint();
                  },
                  parameters.undoManager)
{
    // Without this the switch would show segment 0 until the parameter next changed.
    attachment.sendInitialUpdate();
}

void SegmentedControl::userPicked (int index)
{
    // The selection is not touched here: it moves when the attachment reports the parameter's new
    // value. The base version is not called, so onPick does not run for this class.
    attachment.setValueAsCompleteGesture ((float) index);
}

//==============================================================================
ThemeButton::ThemeButton() : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    neverFocus (*this);
}

void ThemeButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& pal = familyPalette (*this);
    const auto o = iconCorner (*this, 16.0f);
    g.setColour (iconColour (pal, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    // The 0.75 px inset is half the stroke, so the ring measures exactly 14.5 + 1.5 = 16 px
    // across.
    g.drawEllipse (o.x + 0.75f, o.y + 0.75f, 14.5f, 14.5f, 1.5f);

    juce::Path half;
    // JUCE measures these angles clockwise from twelve o'clock, so 0 to pi is the right half. The
    // 2.5 px inset leaves a 1 px gap inside the ring.
    half.addPieSegment (o.x + 2.5f, o.y + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}

//==============================================================================
HelpButton::HelpButton() : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    neverFocus (*this);
    onClick = [this]
    {
        // The button keeps no toggle state of its own; both the click and the painting ask the
        // preference. A change made elsewhere therefore shows at the next repaint.
        family::setHelpOn (! family::helpOn());
        repaint();
    };
}

void HelpButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& pal = familyPalette (*this);
    const bool on = family::helpOn();
    const auto o = iconCorner (*this, 18.0f);
    auto markColour = iconColour (pal, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // Disc and ring are both 18 px across (16.5 + 1.5), so the mark keeps its size when switched.
    // Hover and press change the colour only while help is off.
    if (on)
    {
        g.setColour (pal.accent);
        g.fillEllipse (o.x, o.y, 18.0f, 18.0f);
        markColour = pal.onAccent;
    }
    else
    {
        g.setColour (markColour);
        g.drawEllipse (o.x + 0.75f, o.y + 0.75f, 16.5f, 16.5f, 1.5f);
    }

    g.setColour (markColour);
    g.setFont (familyFont (13.0f, false));
    g.drawText ("?", juce::Rectangle<int> (juce::roundToInt (o.x), juce::roundToInt (o.y), 18, 18), juce::Justification::centred, true);
}
