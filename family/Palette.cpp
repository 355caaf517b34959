#include "family/Palette.h"

#include "FamilyFonts.h"

#include <cmath>

FamilyPalette FamilyPalette::light()
{
    FamilyPalette p;
    p.background = juce::Colour (0xfff8f4ec);
    p.panel = juce::Colour (0xffeee9df);
    p.surface = juce::Colour (0xfffdfbf6);
    p.sheen = juce::Colours::transparentBlack;
    p.text = juce::Colour (0xff26231e);
    p.textDim = juce::Colour (0xff8f897e);
    p.track = juce::Colour (0xffe6e0d4);
    p.accent = juce::Colour (0xffef7d2d);
    p.alert = juce::Colour (0xffd8444f);
    p.onAccent = juce::Colours::white;
    p.thumb = juce::Colours::white;
    p.well = juce::Colour (0xffede8de);
    p.raised = juce::Colours::white;
    p.leaf = juce::Colour (0xff5f9a48);
    p.shadowStrength = 1.0f;
    return p;
}

FamilyPalette FamilyPalette::darkSet()
{
    FamilyPalette p;
    p.background = juce::Colour (0xff1f1d1a);
    p.panel = juce::Colour (0xff151412);
    p.surface = juce::Colour (0xff2a2724);
    p.sheen = juce::Colour (0x0fffffff);
    p.text = juce::Colour (0xffefece6);
    p.textDim = juce::Colour (0xff958e83);
    p.track = juce::Colour (0xff3b3833);
    p.accent = juce::Colour (0xffff9447);
    p.alert = juce::Colour (0xffff6b7a);
    p.onAccent = juce::Colour (0xff1f1005);
    p.thumb = juce::Colour (0xfff2f3f5);
    p.well = juce::Colour (0xff1b1a17);
    p.raised = juce::Colour (0xff403c36);
    p.leaf = juce::Colour (0xff86c065);
    p.shadowStrength = 3.2f;
    return p;
}

const FamilyPalette& familyPalette (const juce::Component& component)
{
    if (auto* look = dynamic_cast<const family::PaletteSource*> (&component.getLookAndFeel()))
        return look->palette();

    static const FamilyPalette lightPalette = FamilyPalette::light();
    return lightPalette;
}

namespace
{
const juce::String preferredFace { "Helvetica Neue" };

// The typefaces text is drawn with, settled once while the framework runs. Where "Helvetica Neue"
// is installed with both weights it is used by name; elsewhere the Inter Light and Regular compiled
// into the plug-in, never a name the font system would have to guess a substitute for. They go when
// the framework shuts down (and are made again should it start anew), not with the process: a
// plug-in's code is unloaded after its framework has shut down, and glyphs still held then would
// count as leaked.
struct FamilyFaces : juce::DeletedAtShutdown
{
    FamilyFaces()
    {
        const auto styles = juce::Font::findAllTypefaceStyles (preferredFace);
        system = styles.contains ("Light") && styles.contains ("Regular");
        if (system)
            return;

        lightFace = juce::Typeface::createSystemTypefaceFor (familyfonts::InterLight_otf, (size_t) familyfonts::InterLight_otfSize);
        regularFace = juce::Typeface::createSystemTypefaceFor (familyfonts::InterRegular_otf, (size_t) familyfonts::InterRegular_otfSize);
    }
    ~FamilyFaces() override { clearSingletonInstance(); }

    bool system = false;
    juce::Typeface::Ptr lightFace, regularFace;

    JUCE_DECLARE_SINGLETON (FamilyFaces, false)
};

JUCE_IMPLEMENT_SINGLETON (FamilyFaces)

const FamilyFaces& faces()
{
    return *FamilyFaces::getInstance();
}
} // namespace

juce::Font familyFont (float height, bool light)
{
    const auto& f = faces();
    const float h = juce::jlimit (0.1f, 10000.0f, height);
    const juce::String style (light ? "Light" : "Regular");
    // juce::FontOptions only exists from JUCE 8 on; 7 builds the same font through its constructors.
#if JUCE_MAJOR_VERSION >= 8
    if (f.system)
        return juce::Font (juce::FontOptions (preferredFace, style, h));
    return juce::Font (juce::FontOptions (light ? f.lightFace : f.regularFace).withHeight (h));
#else
    if (f.system)
        return juce::Font (preferredFace, style, h);
    return juce::Font (light ? f.lightFace : f.regularFace).withHeight (h);
#endif
}

namespace family
{
void noKeysOnButtons (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
        noKeysOnButtons (*child);
    }
}

juce::String familyTypefaceName()
{
    const auto& f = faces();
    return f.system ? preferredFace : f.regularFace->getName();
}

juce::Typeface::Ptr familyDefaultTypeface()
{
    const auto& f = faces();
    return f.system ? nullptr : f.regularFace;
}

void TextRoom::draw (juce::Graphics& g) const
{
    g.setFont (font);
    g.drawText (text, area, justification, true);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    // JUCE 8 measures through the glyph layout and retires the font's own measurement.
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

juce::Rectangle<float> TextRoom::textBounds() const
{
    // Laid out as Graphics::drawText lays out a line.
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), true);
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    return line.getBoundingBox (0, -1, true);
}

bool TextRoom::fits (float margin, float scale) const
{
    // Measured at the size it is drawn on the screen, where a framework may round glyph advances.
    const float s = juce::jmax (0.01f, scale);
    const float width = textWidth (font.withHeight (font.getHeight() * s), text) / s;
    return width * (1.0f + margin) <= area.getWidth();
}

float roomFor (const juce::String& text, const juce::Font& font)
{
    return std::ceil (textWidth (font, text) * 1.08f);
}
} // namespace family
