#include "family/FamilyLookAndFeel.h"

namespace
{
// A property that was never set reads as a void var, which converts to false, so components opt in
// to a variant.
bool flag (const juce::Component& c, const char* name)
{
    return (bool) c.getProperties()[name];
}

// Keeps sizes from going negative when a component is smaller than the margins subtracted from it.
float nonNegative (float v)
{
    return juce::jmax (0.0f, v);
}

// The family's text default: framework-drawn text (tooltips, pop-up menus) names the default
// sans-serif, which the font system resolves through the process's default look-and-feel.
void useFamilyFaceAsDefaultSans (juce::LookAndFeel& look)
{
    // A typeface object is preferred; without one, the family is requested by name and the font
    // system has to find it.
    if (auto face = family::familyDefaultTypeface())
        look.setDefaultSansSerifTypeface (face);
    else
        look.setDefaultSansSerifTypefaceName (family::familyTypefaceName());
}

void circleWithShadow (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour fill, float shadowAlpha,
                       int shadowRadius, juce::Point<int> shadowOffset)
{
    juce::Path circle;
    circle.addEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
    // The shadow goes down first so that the fill covers its inner part and only the soft rim
    // shows.
    juce::DropShadow (juce::Colours::black.withAlpha (shadowAlpha), shadowRadius, shadowOffset).drawForPath (g, circle);
    g.setColour (fill);
    g.fillPath (circle);
}

void centreTypedText (juce::Label& box)
{
    auto* editor = box.getCurrentTextEditor();
    if (editor == nullptr)
        return;
    const auto border = editor->getBorder();
    const float room = (float) (editor->getHeight() - border.getTopAndBottom());
    const float line = editor->getFont().getHeight();
    const int top = juce::jmax (0, juce::roundToInt ((room - line) * 0.5f));
    editor->setJustification (juce::Justification (box.getJustificationType().getOnlyHorizontalFlags() | juce::Justification::top));
    editor->setIndents (0, top);
}

void dot (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour fill)
{
    g.setColour (fill);
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
}
} // namespace

FamilyLookAndFeel::FamilyLookAndFeel()
{
    pal = FamilyPalette {};
    pal.shadowStrength = 1.0f;
    dark = false;
    // Fills the framework colour ids as well as the palette, so the look is complete before any
    // control uses it.
    setDark (false);

    useFamilyFaceAsDefaultSans (*this);
    // This object is shared by the whole process, so the font choice also reaches text drawn
    // outside this look.
    useFamilyFaceAsDefaultSans (juce::LookAndFeel::getDefaultLookAndFeel());
}

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    pal = shouldBeDark ? FamilyPalette::darkSet() : FamilyPalette::light();

    // These ids hold copies of palette colours. Changing the palette without setting them again
    // would leave text boxes and labels in the old colours.
    setColour (juce::Slider::textBoxTextColourId, pal.textDim);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, pal.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::Label::textColourId, pal.textDim);
    setColour (juce::TextEditor::textColourId, pal.text);
    setColour (juce::TextEditor::backgroundColourId, pal.track);
    setColour (juce::TextEditor::highlightColourId, pal.accent.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::CaretComponent::caretColourId, pal.accent);
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const juce::Rectangle<float> r (1.0f, 1.0f, nonNegative (w - 2.0f), nonNegative (h - 2.0f));
    // Half the height as corner radius makes the ends full semicircles.
    const float corner = r.getHeight() * 0.5f;
    const bool enabled = button.isEnabled();

    // A disabled quiet button skips this branch and gets the same flat track fill as any other
    // disabled button.
    if (enabled && flag (button, "quiet"))
    {
        // Pressed wins over hovered. At rest the alpha is 0, so only the outline shows; hovering
        // gives 0.15 * 255, rounded to 38.
        const float alpha = shouldDrawButtonAsDown ? 0.25f : (shouldDrawButtonAsHighlighted ? 0.15f : 0.0f);
        g.setColour (pal.accent.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f)));
        g.fillRoundedRectangle (r, corner);

        const juce::Rectangle<float> outline (1.5f, 1.5f, nonNegative (w - 3.0f), nonNegative (h - 3.0f));
        g.setColour (pal.accent.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (outline, outline.getHeight() * 0.5f, 1.2f);
        return;
    }

    juce::Colour fill = pal.accent;
    // The order sets the priority: disabled hides both mouse states, and pressed hides hover.
    if (! enabled)
        fill = pal.track;
    else if (shouldDrawButtonAsDown)
        fill = pal.accent.darker (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        fill = pal.accent.brighter (0.1f);

    g.setColour (fill);
    g.fillRoundedRectangle (r, corner);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Disabled is tested first, as in drawButtonBackground, so the text colour matches the fill
    // behind it. A quiet button has no solid fill, hence accent text instead of onAccent.
    if (! button.isEnabled())
        g.setColour (pal.textDim);
    else
        g.setColour (flag (button, "quiet") ? pal.accent : pal.onAccent);

    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const juce::Rectangle<float> r (1.0f, 1.0f, nonNegative (w - 2.0f), nonNegative (h - 2.0f));

    juce::Colour textColour;
    if (button.getToggleState())
    {
        // The fill is a translucent tint, about 17 % at rest and 24 % on hover, so the ordinary
        // text colour stays in use on top of it.
        g.setColour (pal.accent.withAlpha ((juce::uint8) (shouldDrawButtonAsHighlighted ? 0x3d : 0x2b)));
        g.fillRoundedRectangle (r, r.getHeight() * 0.5f);

        const juce::Rectangle<float> outline (1.5f, 1.5f, nonNegative (w - 3.0f), nonNegative (h - 3.0f));
        g.setColour (pal.accent);
        g.drawRoundedRectangle (outline, outline.getHeight() * 0.5f, 1.3f);
        textColour = pal.text;
    }
    else
    {
        g.setColour (shouldDrawButtonAsHighlighted ? pal.textDim : pal.track);
        g.drawRoundedRectangle (r, r.getHeight() * 0.5f, 1.3f);
        textColour = pal.text.withAlpha ((juce::uint8) 0xbf);
    }

    g.setColour (textColour);
    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), r, juce::Justification::centred, true);
}

juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&)
{
    return familyFont (12.0f, true);
}

juce::Label* FamilyLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);

    // The framework gives a slider's edit field the text box's background at full alpha, which
    // makes the see-through box an opaque black field while a value is typed. The field takes the
    // palette instead: text on the track colour, the accent's caret and selection, and a soft accent
    // frame while it has the keys.
    const auto editText = pal.text, field = pal.track, frame = pal.accent.withAlpha ((juce::uint8) 0x99);
    box->setColour (juce::Label::textWhenEditingColourId, editText);
    box->setColour (juce::Label::backgroundWhenEditingColourId, field);
    box->setColour (juce::Label::outlineWhenEditingColourId, frame);
    box->setColour (juce::TextEditor::textColourId, editText);
    box->setColour (juce::TextEditor::backgroundColourId, field);
    box->setColour (juce::TextEditor::highlightColourId, pal.accent.withAlpha ((juce::uint8) 0x4c));
    box->setColour (juce::TextEditor::highlightedTextColourId, editText);
    box->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    box->setColour (juce::TextEditor::focusedOutlineColourId, frame);
    box->setColour (juce::CaretComponent::caretColourId, pal.accent);
    // Typed text sits where the value it replaces was shown: centred across, and its line centred
    // in the field's height (the field's own vertical centring leaves it low).
    box->onEditorShow = [box] { centreTypedText (*box); };
    return box;
}

// The linear value of 14 is one pixel more than the 13 px radius of the thumb drawLinearSlider
// paints. Other styles get at most 12, and less when narrow: a width of 16 gives 8.
int FamilyLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar || style == juce::Slider::TwoValueHorizontal
        || style == juce::Slider::ThreeValueHorizontal)
        return 14;
    return juce::jmin (12, slider.getWidth() / 2);
}

void FamilyLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float, float,
                                          juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height * 0.5f;
    const float left = (float) x + 14.0f;
    const float right = (float) (x + width) - 14.0f;
    // A range with values on both sides of zero fills from the middle of the track; any other
    // range fills from the left end. The middle stands for zero when the range is symmetric and
    // unskewed, such as -12 to 12.
    const bool centred = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    const float zeroX = centred ? (left + right) * 0.5f : left;

    g.setColour (pal.track);
    g.fillRoundedRectangle (left - 6.0f, cy - 3.0f, nonNegative (right - left + 12.0f), 6.0f, 3.0f);

    g.setColour (pal.accent.withAlpha ((juce::uint8) (dark ? 0xb2 : 0x8c)));
    // Taking the smaller x and the absolute distance lets the bar grow either way: with the origin
    // at 100 and the thumb at 70 it starts at 70 and is 30 wide.
    g.fillRoundedRectangle (juce::jmin (pos, zeroX), cy - 3.0f, std::abs (pos - zeroX), 6.0f, 3.0f);

    if (centred)
    {
        g.setColour (pal.textDim.withAlpha ((juce::uint8) 0x80));
        // The origin mark stands 6 px out of the track on both sides. It is drawn before the
        // thumb, which hides it when the value sits there.
        g.fillRoundedRectangle (zeroX - 0.75f, cy - 9.0f, 1.5f, 18.0f, 0.75f);
    }

    const juce::Point<float> centre (pos, cy);
    // The cap at 0.6 limits how dark a palette with a high shadow strength can make the shadow.
    circleWithShadow (g, centre, 26.0f, pal.thumb, juce::jmin (0.18f * pal.shadowStrength, 0.6f), 8, { 0, 2 });
    dot (g, centre, 9.0f, pal.accent);
}

juce::Point<float> FamilyLookAndFeel::rotaryThumbCentre (juce::Rectangle<int> area, float proportion, float startAngle, float endAngle)
{
    const float wd = nonNegative ((float) area.getWidth() - 12.0f), hd = nonNegative ((float) area.getHeight() - 12.0f);
    const float cx = (float) area.getX() + 6.0f + wd * 0.5f, cy = (float) area.getY() + 6.0f + hd * 0.5f;
    const float radius = juce::jmin (wd, hd) * 0.5f - 2.0f;
    const float a = startAngle + proportion * (endAngle - startAngle);
    return { cx + radius * std::sin (a), cy - radius * std::cos (a) };
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                          float endAngle, juce::Slider& slider)
{
    const bool leaf = flag (slider, "leaf");
    const float wd = nonNegative ((float) width - 12.0f), hd = nonNegative ((float) height - 12.0f);
    const float cx = (float) x + 6.0f + wd * 0.5f, cy = (float) y + 6.0f + hd * 0.5f;
    const float radius = juce::jmin (wd, hd) * 0.5f - 2.0f;
    const float zero = (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0) ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const float span = endAngle - startAngle;

    juce::Path background;
    background.addCentredArc (cx, cy, radius, radius, 0.0f, startAngle, endAngle, true);
    g.setColour (pal.track);
    g.strokePath (background, stroke);

    const juce::Colour valueColour = leaf ? pal.leaf : pal.accent;
    const float from = startAngle + juce::jmin (pos, zero) * span;
    const float to = startAngle + juce::jmax (pos, zero) * span;
    if (std::abs (to - from) > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
        g.setColour (valueColour);
        g.strokePath (value, stroke);
    }

    // The keyboard's focus: a ring in the accent around the dial, inside the knob's bounds.
    // A knob that says when it wants its ring ("focusRing") has it then only.
    const auto& props = slider.getProperties();
    if (slider.hasKeyboardFocus (false) && (! props.contains ("focusRing") || (bool) props["focusRing"]))
    {
        const float ring = juce::jmin (radius + 7.5f, juce::jmin ((float) width, (float) height) * 0.5f - 1.0f);
        if (ring > 0.0f)
        {
            g.setColour (pal.accent.withAlpha ((juce::uint8) focusRingAlpha));
            g.drawEllipse (cx - ring, cy - ring, 2.0f * ring, 2.0f * ring, focusRingThickness);
        }
    }

    const auto thumb = rotaryThumbCentre ({ x, y, width, height }, pos, startAngle, endAngle);
    circleWithShadow (g, thumb, rotaryThumbDiameter, pal.thumb, juce::jmin (0.16f * pal.shadowStrength, 0.6f), 5, { 0, 1 });
    dot (g, thumb, 5.0f, valueColour);
}

namespace family
{
TextRoom captionRoom (const juce::String& text, juce::Rectangle<int> area)
{
    return { text.toUpperCase(), familyFont (10.5f, false).withExtraKerningFactor (0.12f),
             juce::Rectangle<int> (area.getX(), area.getY(), area.getWidth(), 14).toFloat(), juce::Justification::centred };
}

void drawCaption (juce::Graphics& g, const FamilyLookAndFeel& look, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (look.palette().textDim);
    captionRoom (text, area).draw (g);
}
} // namespace family
