#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The family's colours and type: one palette record in a light and a dark set, the look-up of the
// palette that applies to a component, the font factory and the focus helper of every editor.

struct FamilyPalette
{
    juce::Colour background, panel, surface, sheen, text, textDim, track, accent, alert, onAccent, thumb, well, raised, leaf;
    float shadowStrength = 1.0f;

    static FamilyPalette light();
    static FamilyPalette darkSet(); // the dark column; FamilyLookAndFeel::setDark (true) installs it
};

namespace family
{
// What holds a family palette: the family look-and-feel (and any look built on it) implements it,
// so that a component finds the palette of the look it inherits without knowing the look's class.
class PaletteSource
{
public:
    virtual ~PaletteSource() = default;
    virtual const FamilyPalette& palette() const noexcept = 0;
};
} // namespace family

// The palette of the component's look-and-feel when that is a family look, else the light one.
const FamilyPalette& familyPalette (const juce::Component& component);

// "Helvetica Neue" Light or Regular at the given height where it is installed, else the embedded
// stand-in with real Light and Regular weights. Height limited to 0.1 .. 10000.
juce::Font familyFont (float height, bool light);

namespace family
{
// No button below root (root itself excluded) wants keyboard focus or takes it on a click.
void noKeysOnButtons (juce::Component& root);

// Which typeface familyFont draws with ("Helvetica Neue" or the embedded stand-in's name).
juce::String familyTypefaceName();

// The width of a line of text in the font, letter spacing included, as the framework lays it out.
float textWidth (const juce::Font& font, const juce::String& text);

// A line of text and the room it is drawn in: one record for the drawing and for the question
// whether the text fits its room (it is drawn with an ellipsis when it does not).
struct TextRoom
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<float> area;
    juce::Justification justification { juce::Justification::centred };

    void draw (juce::Graphics& g) const;

    // Where the drawn line of text lies: its glyphs' boxes (full ascent to descent), as drawn.
    juce::Rectangle<float> textBounds() const;

    // Whether the text, measured with the font's letter spacing and made wider by the fraction
    // `margin`, fits the room's width when drawn at `scale` times its size.
    bool fits (float margin = 0.0f, float scale = 1.0f) const;
};

// The width a room needs for the text in the font: its measured width with a few per cent to
// spare, for frameworks that measure the same text a little wider. Rooms that hold short captions
// grow to it around their centre.
float roomFor (const juce::String& text, const juce::Font& font);

// The embedded typeface (Regular) that stands in as the default sans-serif, or null while
// "Helvetica Neue" is installed and used by name.
juce::Typeface::Ptr familyDefaultTypeface();
} // namespace family
