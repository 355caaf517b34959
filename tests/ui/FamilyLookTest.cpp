// The family look: palette, fonts, focus helper and the look-and-feel's drawing, checked on pixels.

#include "KitFixture.h"

#include <cmath>

using namespace uitest;

namespace
{
// JUCE 8 builds fonts from FontOptions and measures text as shaped; JUCE 7 has neither.
#if JUCE_MAJOR_VERSION >= 8
template <typename... Args>
juce::Font makeFont (Args&&... args) { return juce::Font (juce::FontOptions (std::forward<Args> (args)...)); }
float widthOf (const juce::Font& f, const juce::String& text) { return juce::GlyphArrangement::getStringWidth (f, text); }
#else
// Offers the same two helpers as the branch above, so the tests need no version checks of their
// own.
template <typename... Args>
juce::Font makeFont (Args&&... args) { return juce::Font (std::forward<Args> (args)...); }
float widthOf (const juce::Font& f, const juce::String& text) { return f.getStringWidthFloat (text); }
#endif

using ColourField = juce::Colour FamilyPalette::*;

// Expected colours as ARGB, alpha first. The pointer to member lets a single loop read the same
// field from the light set, the dark set or whatever a look currently holds, so a new palette
// colour needs just a row here.
const struct
{
    const char* name;
    ColourField field;
    juce::uint32 light, dark;
} paletteTable[] = {
    { "background", &FamilyPalette::background, 0xfff8f4ec, 0xff1f1d1a }, { "panel", &FamilyPalette::panel, 0xffeee9df, 0xff151412 },
    { "surface", &FamilyPalette::surface, 0xfffdfbf6, 0xff2a2724 },       { "sheen", &FamilyPalette::sheen, 0x00000000, 0x0fffffff },
    { "text", &FamilyPalette::text, 0xff26231e, 0xffefece6 },             { "textDim", &FamilyPalette::textDim, 0xff8f897e, 0xff958e83 },
    { "track", &FamilyPalette::track, 0xffe6e0d4, 0xff3b3833 },           { "accent", &FamilyPalette::accent, 0xffef7d2d, 0xffff9447 },
    { "alert", &FamilyPalette::alert, 0xffd8444f, 0xffff6b7a },           { "onAccent", &FamilyPalette::onAccent, 0xffffffff, 0xff1f1005 },
    { "thumb", &FamilyPalette::thumb, 0xffffffff, 0xfff2f3f5 },           { "well", &FamilyPalette::well, 0xffede8de, 0xff1b1a17 },
    { "raised", &FamilyPalette::raised, 0xffffffff, 0xff403c36 },         { "leaf", &FamilyPalette::leaf, 0xff5f9a48, 0xff86c065 },
};

// Built once and kept, since the lookup gives the same face for every caller. The height of 40
// matches the family fonts it is measured against; widths at different heights could not be
// compared.
const juce::Font& systemDefaultAt40()
{
    // The face the font system itself would pick for plain sans-serif text, bypassing any look.
    static const juce::Font f (makeFont (juce::Font::getDefaultTypefaceForFont (
                                             makeFont (juce::Font::getDefaultSansSerifFontName(), "Regular", 40.0f)))
                                   .withHeight (40.0f));
    return f;
}

// Loads a face straight from its font file, past any look or name lookup, as an independent
// reference. The tests that use it need the Inter OpenType files installed in this folder.
juce::Font interFromDisk (const char* file, float height)
{
    juce::MemoryBlock data;
    juce::File ("/usr/share/fonts/opentype/inter").getChildFile (file).loadFileAsData (data);
    return makeFont (juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize())).withHeight (height);
}

// Total ink of a text drawn in black on transparent, as a measure of how heavy a face is.
double inkOf (const juce::Font& font, const juce::String& text)
{
    // Starts out transparent, so whatever alpha is found later comes from the text.
    juce::Image image (juce::Image::ARGB, 400, 60, true);
    {
        // The inner scope ends the Graphics before the pixels are read, so all drawing has reached
        // the image by then.
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.setFont (font);
        g.drawText (text, image.getBounds(), juce::Justification::centred, false);
    }
    // Adds up coverage: a fully covered pixel counts 1 and a half covered edge pixel 0.5, so thin
    // strokes score lower even where they touch as many pixels.
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getFloatAlpha();
    return sum;
}

// One text for all width and ink comparisons, long enough for small differences between faces to
// add up.
const juce::String sample ("Velmora Tarnel 0123 Amount");
} // namespace

TEST (FamilyPalette, LightAndDarkSetsHoldTheFamilyColours)
{
    const auto light = FamilyPalette::light(), dark = FamilyPalette::darkSet();
    for (const auto& row : paletteTable)
    {
        // Applies the row's pointer to member to each set and compares the whole ARGB value, so a
        // wrong alpha fails as well as a wrong hue.
        EXPECT_EQ ((light.*row.field).getARGB(), row.light) << row.name;
        EXPECT_EQ ((dark.*row.field).getARGB(), row.dark) << row.name;
    }
    // Checked apart from the table because it is a float and the rows hold colours.
    EXPECT_EQ (light.shadowStrength, 1.0f);
    EXPECT_EQ (dark.shadowStrength, 3.2f);
}

TEST (FamilyLook, SetDarkInstallsTheDarkSetAndSwitchingBackRestoresEveryColour)
{
    // Framework colours that the look derives from its palette. They are stored by ID in the look
    // itself, so setDark has to write them again; changing the palette alone would leave text
    // boxes and carets in the old theme.
    const int ids[] = { juce::Slider::textBoxTextColourId,      juce::Slider::textBoxOutlineColourId,
                        juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId,
                        juce::Label::textColourId,               juce::TextEditor::textColourId,
                        juce::TextEditor::backgroundColourId,    juce::TextEditor::highlightColourId,
                        juce::CaretComponent::caretColourId };
    FamilyLookAndFeel look;
    // Collects the 9 framework colours and the 14 palette colours in a fixed order, so two
    // snapshots can be compared as plain vectors.
    auto snapshot = [&]
    {
        std::vector<juce::uint32> v;
        for (int id : ids)
            v.push_back (look.findColour (id).getARGB());
        for (const auto& row : paletteTable)
            v.push_back ((look.palette().*row.field).getARGB());
        return v;
    };

    // Taken from a newly built look, which starts out light.
    const auto before = snapshot();
    EXPECT_FALSE (look.isDark());
    // The light accent ef7d2d at alpha 0x40. The dark set uses its own accent at the slightly
    // stronger 0x4c, checked further down.
    EXPECT_EQ (look.findColour (juce::Slider::textBoxHighlightColourId).getARGB(), 0x40ef7d2du);

    look.setDark (true);
    EXPECT_TRUE (look.isDark());
    EXPECT_EQ (look.palette().accent.getARGB(), 0xffff9447u);
    EXPECT_EQ (look.palette().shadowStrength, 3.2f);
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x4cff9447u);
    // The text editor's background is the dark set's track colour.
    EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff3b3833u);
    // Guards the comparison at the end: if setDark changed nothing, getting the first snapshot
    // back would prove nothing.
    EXPECT_NE (snapshot(), before);

    look.setDark (false);
    EXPECT_EQ (snapshot(), before);
    EXPECT_EQ (look.palette().shadowStrength, 1.0f);
}

TEST (FamilyLook, FamilyPaletteFollowsTheLookThatAComponentInherits)
{
    // Declared before the components, so it is destroyed after them. A look must outlive every
    // component that uses it.
    FamilyLookAndFeel darkLook;
    darkLook.setDark (true);
    juce::Component window, themed, child, plain;
    window.addAndMakeVisible (themed);
    window.addAndMakeVisible (plain);
    themed.addAndMakeVisible (child);
    // Set on one branch only. child inherits it from its parent, while plain and window stay on
    // the default look.
    themed.setLookAndFeel (&darkLook);

    // Compares addresses, not colours: the function must hand back the look's own palette, so that
    // a later setDark is seen through the same reference.
    EXPECT_EQ (&familyPalette (child), &darkLook.palette());
    EXPECT_EQ (&familyPalette (themed), &darkLook.palette());
    // A sibling on the framework's default look gets the light set, dark look or not elsewhere.
    EXPECT_EQ (familyPalette (plain).accent.getARGB(), 0xffef7d2du);
    // Components without a family look share a single fallback palette object.
    EXPECT_EQ (&familyPalette (plain), &familyPalette (window));
    themed.setLookAndFeel (nullptr);
}

TEST (FamilyFont, HeightsAreLimitedAndMetricsAreReal)
{
    // Heights are held between 0.1 and 10000: 0 and -3 both come out as 0.1, 20000 as 10000, and
    // 13 passes unchanged.
    for (const auto& [asked, got] : { std::pair { 0.0f, 0.1f }, { -3.0f, 0.1f }, { 13.0f, 13.0f }, { 2.0e4f, 1.0e4f } })
        for (bool light : { false, true })
            EXPECT_FLOAT_EQ (familyFont (asked, light).getHeight(), got) << asked << (light ? " light" : " regular");

    for (bool light : { false, true })
    {
        const auto f = familyFont (12.0f, light);
        // A face that failed to load could report zero or non-finite metrics, which would then
        // spread into every layout computed from them.
        EXPECT_TRUE (std::isfinite (f.getAscent()) && f.getAscent() > 0.0f);
        EXPECT_TRUE (std::isfinite (f.getDescent()) && f.getDescent() > 0.0f);
        EXPECT_GT (widthOf (f, "DELTA"), 10.0f);
    }
    // Tracking added by a caller keeps the face.
    const auto caption = familyFont (10.5f, false).withExtraKerningFactor (0.12f);
    // The same typeface object, not just an equal name: extra kerning belongs to the juce::Font
    // and leaves the face behind it alone.
    EXPECT_EQ (caption.getTypefacePtr(), familyFont (10.5f, false).getTypefacePtr());
    // The factor is a share of the height, so 0.12 at 10.5 adds about 1.26 per letter and makes
    // "MODE" some 5 wider.
    EXPECT_GT (widthOf (caption, "MODE"), widthOf (familyFont (10.5f, false), "MODE"));
}

TEST (FamilyFont, WithoutHelveticaNeueTheEmbeddedInterIsWhatDraws)
{
    // With Helvetica Neue installed the family font is that face, and the Inter reference widths
    // below would not apply.
    if (family::familyTypefaceName() == "Helvetica Neue")
        GTEST_SKIP() << "Helvetica Neue is installed here";

    const float regular = widthOf (familyFont (40.0f, false), sample);
    const float light = widthOf (familyFont (40.0f, true), sample);
    // Equal advance widths over the whole sample serve as a fingerprint of the face. The tolerance
    // leaves room for float rounding only.
    EXPECT_NEAR (regular, widthOf (interFromDisk ("Inter-Regular.otf", 40.0f), sample), 1.0e-3);
    EXPECT_NEAR (light, widthOf (interFromDisk ("Inter-Light.otf", 40.0f), sample), 1.0e-3);
    // Rules out a silent fallback to the system's own sans-serif. This can hold only on a machine
    // whose default face measures differently from Inter.
    EXPECT_GT (std::abs (regular - widthOf (systemDefaultAt40(), sample)), 5.0f)
        << "the family font measures like the system's default face";

    // "Light" is a lighter drawing, not the regular face under another name.
    const double lightInk = inkOf (familyFont (24.0f, true), sample), regularInk = inkOf (familyFont (24.0f, false), sample);
    // Asks for at least 15 % less ink at the same size, more than antialiasing alone would account
    // for.
    EXPECT_LT (lightInk, 0.85 * regularInk) << lightInk << " vs " << regularInk;
    // Recorded properties go into the test report and decide nothing; they show which faces were
    // really used on the machine.
    RecordProperty ("familyFaces", (familyFont (12.0f, true).getTypefacePtr()->getName() + " "
                                    + familyFont (12.0f, true).getTypefacePtr()->getStyle() + " / "
                                    + familyFont (12.0f, false).getTypefacePtr()->getStyle()).toStdString());
    RecordProperty ("inkLightOverRegular", juce::String (lightInk / regularInk, 3).toStdString());
    RecordProperty ("widthRegularFamilyVsSystem40px",
                    (juce::String (regular, 2) + " vs " + juce::String (widthOf (systemDefaultAt40(), sample), 2)).toStdString());
}

TEST (FamilyFont, FrameworkTextUsesTheFamilyFaceOnceAFamilyLookExists)
{
    // Never used by name below: its existence alone is what makes the default sans-serif resolve
    // to the family face.
    FamilyLookAndFeel look;
    // Tooltips and other framework-drawn text ask for the default sans-serif, bold or plain.
    for (int style : { juce::Font::plain, juce::Font::bold })
    {
        const juce::Font framework = makeFont (40.0f, style);
        EXPECT_EQ (framework.getTypefacePtr()->getName(), family::familyTypefaceName());
        // Holds for bold as well, so a bold request measures exactly like the regular face.
        EXPECT_NEAR (widthOf (framework, sample), widthOf (familyFont (40.0f, false), sample), 1.0e-3);
    }
}

TEST (NoKeysOnButtons, ReachesButtonsBehindPlainComponentsAndInsideButtons)
{
    juce::TextButton root ("root");
    juce::Component group;
    juce::TextButton nested ("nested");
    juce::ToggleButton inButton ("in a button");
    juce::Slider notAButton;
    // The chain is button, plain component, button, button. A walk that looked only at direct
    // children, or stopped at the first button it met, would miss one of them.
    root.addAndMakeVisible (group);
    group.addAndMakeVisible (nested);
    nested.addAndMakeVisible (inButton);
    group.addAndMakeVisible (notAButton);
    // Set to true explicitly, so the check at the end can tell whether the helper touched a
    // component that is not a button.
    notAButton.setWantsKeyboardFocus (true);

    family::noKeysOnButtons (root);

    // The casts give both entries one pointer type, which the braced list needs because the two
    // button classes differ.
    for (juce::Button* b : { static_cast<juce::Button*> (&nested), static_cast<juce::Button*> (&inButton) })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus()) << b->getName();
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus()) << b->getName();
    }
    EXPECT_TRUE (root.getWantsKeyboardFocus()); // the root itself is left as it was
    EXPECT_TRUE (notAButton.getWantsKeyboardFocus());
}

//==============================================================================
TEST (FamilyLookDrawing, TextButtonsFilledQuietAndDisabled)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        const auto bg = theme.backdrop();
        juce::TextButton button ("Air");
        theme.host (button, { 0, 0, 60, 28 });

        const struct
        {
            // The flags of one drawing call. The rows cover idle, highlighted and pressed for both
            // styles, and disabled for each of them, once with highlighted and down set as well.
            bool quiet, enabled, highlighted, down;
            juce::Colour fill; // what the inside of the pill ends up as
        } rows[] = {
            { true, true, false, false, bg }, // quiet and idle: nothing but the outline
            { true, true, true, false, over (bg, pal.accent.withAlpha ((juce::uint8) 38)) },
            { true, true, false, true, over (bg, pal.accent.withAlpha ((juce::uint8) 64)) },
            { true, false, false, false, pal.track }, // disabled wins over quiet
            { false, true, false, false, pal.accent },
            { false, true, true, false, pal.accent.brighter (0.1f) },
            { false, true, false, true, pal.accent.darker (0.2f) },
            { false, false, true, true, pal.track },
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (theme.name()) + (row.quiet ? " quiet" : " filled") + (row.enabled ? "" : " disabled")
                          + (row.highlighted ? " highlighted" : "") + (row.down ? " down" : ""));
            // The property is set to false for filled rows, not removed, so the look has to read
            // its value and can't go by its presence.
            button.getProperties().set ("quiet", row.quiet);
            button.setEnabled (row.enabled);

            juce::Image image (juce::Image::ARGB, 120, 56, true);
            {
                juce::Graphics g (image);
                g.fillAll (bg);
                g.addTransform (juce::AffineTransform::scale (2.0f));
                // Red is a colour that no row expects: the background has to come from the palette
                // and the state flags, not from the colour handed in.
                theme.look.drawButtonBackground (g, button, juce::Colours::red, row.highlighted, row.down);
            }
            // Point (8, 14) at double size: inside the pill near its left end, away from the
            // outline.
            EXPECT_TRUE (pixelNear (image, 16, 28, row.fill, 3));
            // The quiet outline: 1.2 wide around y = 1.5, in accent at 0xb2; no outline otherwise.
            EXPECT_TRUE (pixelNear (image, 60, 3, row.quiet && row.enabled ? over (row.fill, pal.accent.withAlpha ((juce::uint8) 0xb2)) : row.fill, 3));
        }
    }
}

TEST (FamilyLookDrawing, LinearSliderBarStartsAtZeroOrAtTheLeftEnd)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        // The bar is translucent accent painted on the track, so the expected colour is composed
        // from both. The alpha differs between the themes.
        const auto bar = over (pal.track, pal.accent.withAlpha ((juce::uint8) (dark ? 0xb2 : 0x8c)));
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        theme.host (slider, { 0, 0, 200, 40 });
        // The framework hands over the area inside the thumb radius: x 14 .. 186, so the track
        // runs 22 .. 178 and the pointer position is 14 + proportion x 172.

        slider.setRange (0.0, 1.0);
        // 14 + 0.5 x 172 = 100, the middle of the slider. The thumb covers this point, so the bar
        // itself is read further left, at x = 40.
        slider.setValue (0.5); // pos 100
        auto image = draw2x (theme, slider);
        EXPECT_TRUE (pixelNear (image, 2 * 40, 40, bar, 3)) << theme.name();            // bar from the left end
        EXPECT_TRUE (pixelNear (image, 2 * 24, 40, pal.track, 3)) << theme.name();      // track before the bar's start (28)
        EXPECT_TRUE (pixelNear (image, 2 * 160, 40, pal.track, 3)) << theme.name();     // beyond the value
        EXPECT_TRUE (pixelNear (image, 2 * 28 + 1, 2 * 12, theme.backdrop(), 3)) << theme.name(); // no centre mark
        EXPECT_TRUE (pixelNear (image, 200, 40, pal.accent, 3)) << theme.name();        // thumb dot
        EXPECT_TRUE (pixelNear (image, 200 + 16, 40, pal.thumb, 3)) << theme.name();    // thumb

        // A range that crosses zero switches to the centred drawing: the bar starts at the middle
        // of the track, not at the left end and not at zero's true position of 24 / 36 of the
        // travel.
        slider.setRange (-24.0, 12.0);
        slider.setValue (0.0); // pos 14 + 172 x 2/3 = 128.7, zero drawn at the middle (100)
        image = draw2x (theme, slider);
        // x = 80 is left of the middle and stays bare, while x = 104 lies between the start at 100
        // and the thumb at 128.7 and is filled.
        EXPECT_TRUE (pixelNear (image, 2 * 80, 40, pal.track, 3)) << theme.name();
        EXPECT_TRUE (pixelNear (image, 2 * 104, 40, bar, 3)) << theme.name();
        // The centre mark, read at x = 99.5 and y = 12, above the track. The slider from 0 to 1
        // has no such mark.
        EXPECT_TRUE (pixelNear (image, 199, 2 * 12, over (theme.backdrop(), pal.textDim.withAlpha ((juce::uint8) 0x80)), 3)) << theme.name();
    }
}

TEST (FamilyLookDrawing, RotaryValueArcInAccentOrLeafFromTheCentreValue)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        theme.host (knob, { 0, 0, 100, 100 });
        const auto params = knob.getRotaryParameters();
        // Centre (50, 50), radius 42; a point on the arc at a proportion of the travel, at 2x.
        auto arcPixel = [&] (float proportion)
        {
            const float a = params.startAngleRadians + proportion * (params.endAngleRadians - params.startAngleRadians);
            return juce::Point<int> (juce::roundToInt (2.0f * (50.0f + 42.0f * std::sin (a))),
                                     juce::roundToInt (2.0f * (50.0f - 42.0f * std::cos (a))));
        };
        // Draws the knob again on every call, so each check sees the range, value and properties
        // set just before it.
        auto check = [&] (float proportion, juce::Colour expected, const char* what)
        {
            const auto image = draw2x (theme, knob);
            const auto p = arcPixel (proportion);
            EXPECT_TRUE (pixelNear (image, p.x, p.y, expected, 3)) << theme.name() << ": " << what;
        };

        knob.setRange (0.0, 1.0);
        knob.setValue (0.75);
        // The value sits at 0.75 of the travel, so 0.3 is on the filled part and 0.9 is past its
        // end.
        check (0.3f, pal.accent, "value arc");
        check (0.9f, pal.track, "beyond the value");

        knob.getProperties().set ("leaf", true);
        check (0.3f, pal.leaf, "leaf value arc");
        // Without this the accent check for the negative value below would find the leaf colour.
        knob.getProperties().remove ("leaf");

        // Zero is now at 0.5 of the travel and becomes the arc's origin. At the value 0 the arc
        // has no length, so the track shows on both sides.
        knob.setRange (-100.0, 100.0);
        knob.setValue (0.0);
        check (0.3f, pal.track, "centred at zero: no arc left of the centre");
        check (0.7f, pal.track, "centred at zero: no arc right of the centre");
        // -50 lies at 50 / 200 = 0.25, so the arc covers 0.25 to 0.5: 0.4 is inside it and 0.1 is
        // before it.
        knob.setValue (-50.0);
        check (0.4f, pal.accent, "centred, negative: arc from the value up to the centre");
        check (0.1f, pal.track, "centred, negative: nothing before the value");
    }
}

// Compares no pixels itself. It lays out one sheet of controls per theme and writes it as a
// picture to look at.
TEST (FamilyLookDrawing, PicturesOfTheLook)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        juce::TextButton filled ("Air"), quiet ("Air"), disabled ("Air");
        quiet.getProperties().set ("quiet", true);
        disabled.setEnabled (false);
        juce::ToggleButton on ("Match"), off ("Match");
        on.setToggleState (true, juce::dontSendNotification);
        juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // A range through zero with a negative value, so the picture shows the bar growing
        // leftwards from the middle.
        linear.setRange (-24.0, 12.0);
        linear.setValue (-8.0);
        juce::Slider amount (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        amount.setRange (0.0, 100.0, 1.0);
        amount.setValue (62.0);
        amount.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 18);
        juce::Slider thrack (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        thrack.setRange (-100.0, 100.0, 1.0);
        thrack.setValue (-40.0);
        // Draws this knob's arc in the leaf colour, next to the accent arc of the other one. At
        // -40 the arc runs from 0.3 of the travel to the centre.
        thrack.getProperties().set ("leaf", true);
        thrack.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 18);
        juce::Label label ({}, "Label, light 12");

        struct Sheet : juce::Component
        {
            void paint (juce::Graphics& g) override
            {
                g.fillAll (familyPalette (*this).background);
                // drawCaption needs the family look itself, not just a palette, so the captions
                // appear only when the sheet inherits such a look.
                if (auto* look = dynamic_cast<FamilyLookAndFeel*> (&getLookAndFeel()))
                {
                    family::drawCaption (g, *look, "Mode", { 10, 4, 80, 20 });
                    family::drawCaption (g, *look, "Amount", { 200, 4, 100, 20 });
                    family::drawCaption (g, *look, "Thrack", { 300, 4, 100, 20 });
                }
            }
        } sheet;
        // The first entry spells out the pair type, and the others follow from it. The rectangles
        // are positions on the sheet, and the captions drawn in paint sit just above the controls
        // they name.
        for (auto [c, r] : { std::pair<juce::Component*, juce::Rectangle<int>> { &filled, { 10, 24, 60, 28 } },
                             { &quiet, { 80, 24, 60, 28 } },
                             { &disabled, { 10, 60, 60, 28 } },
                             { &on, { 80, 60, 90, 28 } },
                             { &off, { 80, 96, 90, 28 } },
                             { &linear, { 10, 140, 180, 40 } },
                             { &amount, { 200, 24, 100, 120 } },
                             { &thrack, { 300, 24, 100, 120 } },
                             { &label, { 200, 150, 200, 24 } } })
        {
            // The sheet doesn't take ownership; the controls stay locals of this loop pass and
            // live until the picture is written.
            sheet.addAndMakeVisible (*c);
            c->setBounds (r);
        }
        // Hosting the sheet gives it the theme, and the controls inherit the look through their
        // parent. The picture comes out at twice the size, 840 x 400.
        theme.host (sheet, { 0, 0, 420, 200 });
        writePng (draw2x (theme, sheet), juce::String ("look-") + theme.name());
    }
}
