// The content of the window: its value texts, help texts, the Air button's quiet look, the
// theme refresh, and the picture it draws.

#include "EditorFixture.h"

using uitest::EditorWindow;

TEST (EditorContent, KnobTextsRoundHalvesToEven)
{
    struct Case
    {
        double value;
        const char* amount;
        const char* thrack;
    };
    const Case cases[] = {
        { 0.0, "off", "off" },         { 0.3, "off", "off" },          { 0.49, "off", "off" },
        { 0.5, "0 %", "off" },         { -0.4, "off", "off" },         { 1.0, "1 %", "attack 1" },
        { 1.5, "2 %", "attack 2" },    { 2.5, "2 %", "attack 2" },     { 49.5, "50 %", "attack 50" },
        { 50.5, "50 %", "attack 50" }, { 100.0, "100 %", "attack 100" }, { -1.0, "off", "sustain 1" },
        { -37.0, "off", "sustain 37" }, { -2.5, "off", "sustain 2" },  { -100.0, "off", "sustain 100" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (ThrackAudioProcessorEditor::amountText (c.value), c.amount) << c.value;
        EXPECT_EQ (ThrackAudioProcessorEditor::thrackText (c.value), c.thrack) << c.value;
    }

    // The knobs show them, and typed text still goes through the parameters' own conversion.
    EditorWindow w;
    w.setPlain ("amount", 35.0f);
    w.setPlain ("thrack", -20.0f);
    EXPECT_EQ (w.content().amountSlider.getTextFromValue (w.content().amountSlider.getValue()), "35 %");
    EXPECT_EQ (w.content().thrackSlider.getTextFromValue (w.content().thrackSlider.getValue()), "sustain 20");
    EXPECT_DOUBLE_EQ (w.content().thrackSlider.getValueFromText ("-20"), -20.0);
}

TEST (EditorContent, ControlsCarryTheirNamesAndHelpTexts)
{
    EditorWindow w;
    auto& c = w.content();
    EXPECT_EQ (c.airButton.getName(), "Air");
    EXPECT_EQ (c.airButton.getButtonText(), "Air");
    EXPECT_EQ (c.themeButton.getName(), "theme");
    EXPECT_EQ (c.helpButton.getName(), "help");
    EXPECT_EQ (c.modeSwitch.labels, juce::StringArray ({ "1", "2", "3", "4", "5" }));
    EXPECT_TRUE (c.modeSwitch.boxed);
    EXPECT_EQ (c.amountSlider.getTooltip(), "More is more. At 0 the sound is not touched.");
    EXPECT_EQ (c.thrackSlider.getTooltip(), "Turn it either way and listen. In the middle the sound is not touched.");
    EXPECT_EQ (c.modeSwitch.getTooltip(), "Five modes. Try them all.");
    EXPECT_EQ (c.airButton.getTooltip(), "Press it and listen.");
    for (auto* knob : { &c.amountSlider, &c.thrackSlider })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxWidth(), 110);
        EXPECT_EQ (knob->getTextBoxHeight(), 18);
        EXPECT_TRUE (knob->isTextBoxEditable());
        EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
        EXPECT_EQ (knob->getDoubleClickReturnValue(), 0.0);
        EXPECT_FALSE ((bool) knob->getProperties().getWithDefault ("leaf", false));
    }
    // Back to front; the tips window, always on top, stays in front of every control.
    const juce::Component* order[] = { &c.amountSlider, &c.thrackSlider, &c.modeSwitch, &c.airButton,
                                       &c.themeButton,  &c.helpButton,   &c.deltaControl, &c.tips };
    ASSERT_EQ (c.getNumChildComponents(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (c.getChildComponent (i), order[i]) << i;
    EXPECT_TRUE (c.tips.isAlwaysOnTop());
    EXPECT_FALSE (c.tips.isVisible());
    for (auto* b : { (juce::Button*) &c.airButton, (juce::Button*) &c.themeButton, (juce::Button*) &c.helpButton })
        EXPECT_FALSE (b->getWantsKeyboardFocus() || b->getMouseClickGrabsKeyboardFocus()) << b->getName();
}

TEST (EditorContent, AirIsQuietWhileOffAlsoWhenAutomated)
{
    EditorWindow w;
    auto& air = w.content().airButton;
    auto quiet = [&] { return (bool) air.getProperties().getWithDefault ("quiet", false); };
    EXPECT_TRUE (quiet());
    w.setPlain ("air", 1.0f); // the host's automation, no click
    EXPECT_TRUE (air.getToggleState());
    EXPECT_FALSE (quiet());
    w.setPlain ("air", 0.0f);
    EXPECT_TRUE (quiet());

    // An editor opened while Air is on starts filled.
    w.editor.reset();
    w.setPlain ("air", 1.0f);
    w.editor = uitest::openEditor (w.processor);
    EXPECT_FALSE ((bool) w.content().airButton.getProperties().getWithDefault ("quiet", true));
}

TEST (EditorContent, ThemeChangesReachContentMetersAndStripOnTheirNextTicks)
{
    EditorWindow w;
    auto& c = w.content();
    auto allDark = [&] (bool dark) {
        return c.look.isDark() == dark && w.editor->getInputMeter()->getLook().isDark() == dark
               && w.editor->getOutputMeter()->getLook().isDark() == dark && w.editor->getStrip()->getLook().isDark() == dark
               && (familyPalette (c.modeSwitch).background == (dark ? FamilyPalette::darkSet() : FamilyPalette::light()).background);
    };
    ASSERT_TRUE (allDark (false));

    // The theme switch writes the state and the shared file; nothing recolours until the ticks.
    c.themeButton.onClick();
    EXPECT_TRUE ((bool) w.processor.parameters.state.getProperty ("darkMode"));
    EXPECT_TRUE ((bool) uitest::storedPreference ("darkMode"));
    EXPECT_FALSE (c.look.isDark());
    const auto lightPixel = w.picture().getPixelAt (20, 300);
    w.tickAll();
    EXPECT_TRUE (allDark (true));
    EXPECT_NE (w.picture().getPixelAt (20, 300), lightPixel);

    // A restored state that says light, through the state tree.
    ThrackAudioProcessor other;
    other.parameters.state.setProperty ("darkMode", false, nullptr);
    juce::MemoryBlock block;
    other.getStateInformation (block);
    w.processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (allDark (true));
    w.tickAll();
    EXPECT_TRUE (allDark (false));
}

namespace
{
// What the content's background gradient gives at a height of the content.
juce::Colour backgroundAt (const FamilyPalette& p, float y)
{
    return p.background.interpolatedWith (p.panel, y / 290.0f);
}

juce::Colour panelAt (const FamilyPalette& p, float y)
{
    return backgroundAt (p, y).overlaidWith (p.surface.withAlpha ((juce::uint8) 0x8c));
}

// The pixel nearest to `expected` in the 3 x 3 around (x, y): tolerant to where an antialiased
// stroke's centre falls.
::testing::AssertionResult nearAround (const juce::Image& image, juce::Point<float> at, juce::Colour expected, int tolerance)
{
    const int x0 = (int) at.x, y0 = (int) at.y;
    int best = 1000;
    for (int y = y0 - 1; y <= y0 + 1; ++y)
        for (int x = x0 - 1; x <= x0 + 1; ++x)
            best = juce::jmin (best, uitest::channelDistance (image.getPixelAt (x, y), expected));
    if (best <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "nothing around " << at.toString() << " is within " << tolerance << " of "
                                         << expected.toDisplayString (true) << " (closest " << best << ")";
}

// The checks of one picture of the whole window at scale s: the panel and the background, the
// selected mode's tint, the Thrack knob's value arc (set to +50 by the caller), the logo's leaf and
// the title's text.
void checkPicture (const juce::Image& image, float s, bool dark)
{
    const auto p = dark ? FamilyPalette::darkSet() : FamilyPalette::light();
    auto at = [s] (float x, float y) { return juce::Point<float> ((64.0f + x) * s, y * s); }; // content to window
    auto pixel = [&] (float x, float y) { return image.getPixelAt ((int) ((64.0f + x) * s), (int) (y * s)); };

    EXPECT_TRUE (uitest::pixelNear (image, (int) at (100, 240).x, (int) at (100, 240).y, panelAt (p, 240), 4)) << "panel";
    EXPECT_TRUE (uitest::pixelNear (image, (int) at (300, 280).x, (int) at (300, 280).y, backgroundAt (p, 280), 4)) << "background";

    // Mode 1 selected: its box is tinted with the accent; the box of mode 2 is not.
    const auto tinted = panelAt (p, 138).overlaidWith (p.accent.withAlpha ((juce::uint8) 0x2b));
    EXPECT_TRUE (uitest::pixelNear (image, (int) at (46, 138).x, (int) at (46, 138).y, tinted, 4)) << "mode 1";
    EXPECT_TRUE (uitest::pixelNear (image, (int) at (88.4f, 138).x, (int) at (88.4f, 138).y, panelAt (p, 138), 4)) << "mode 2";

    // Thrack at +50 fills the arc from the top clockwise to three quarters of the travel; the
    // sustain side stays the bare track. The dial: centre (59, 71) of the knob, radius 51.
    const float start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
    auto onArc = [&] (float proportion) {
        const float a = start + proportion * (end - start);
        return at (424.0f + 59.0f + 51.0f * std::sin (a), 92.0f + 71.0f - 51.0f * std::cos (a));
    };
    EXPECT_TRUE (nearAround (image, onArc (0.625f), p.accent, 10)) << "value arc";
    EXPECT_TRUE (nearAround (image, onArc (0.25f), p.track, 10)) << "track";
    EXPECT_FALSE (nearAround (image, onArc (0.25f), p.accent, 60)) << "no value on the sustain side";

    EXPECT_TRUE (nearAround (image, at (40.5f, 22.5f), juce::Colour (dark ? 0xff8fbd73 : 0xff6e9f57), 8)) << "leaf";

    // The title: text-coloured strokes where "va tarnel" begins, nothing between its end and DELTA.
    int closest = 1000;
    for (float y = 20; y < 44; y += 0.5f)
        for (float x = 58; x < 120; x += 0.5f)
            closest = juce::jmin (closest, uitest::channelDistance (pixel (x, y), p.text));
    EXPECT_LT (closest, uitest::channelDistance (backgroundAt (p, 30), p.text) / 3) << "title";
    for (float y = 18; y < 46; y += 1.0f)
        for (float x = 150; x < 174; x += 1.0f)
            ASSERT_LE (uitest::channelDistance (pixel (x, y), backgroundAt (p, y)), 4) << "title box at " << x << ", " << y;
}
} // namespace

TEST (EditorPicture, LightAndDarkAtScaleOneAndTwice)
{
    for (bool dark : { false, true })
    {
        EditorWindow w;
        w.processor.parameters.state.setProperty ("darkMode", dark, nullptr);
        w.setPlain ("thrack", 50.0f);
        w.tickAll();
        ASSERT_EQ (w.content().look.isDark(), dark);
        const auto name = juce::String ("editor-") + (dark ? "dark" : "light");

        const auto one = w.picture();
        ASSERT_EQ (one.getBounds(), juce::Rectangle<int> (0, 0, 708, 368));
        uitest::writePng (one, name + "-100");
        {
            SCOPED_TRACE (name + " at 1.0");
            checkPicture (one, 1.0f, dark);
        }

        w.editor->setSize (1416, 736);
        const auto two = w.picture();
        uitest::writePng (two, name + "-200");
        {
            SCOPED_TRACE (name + " at 2.0");
            checkPicture (two, 2.0f, dark);
        }

        // Twice the size, the same picture: each 2 x 2 block averages to the pixel at 1.0, apart
        // from the edges of text and strokes, which land on different pixels.
        long long total = 0;
        int far = 0;
        for (int y = 0; y < 368; ++y)
            for (int x = 0; x < 708; ++x)
            {
                int sum[3] = {};
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                    {
                        const auto c = two.getPixelAt (2 * x + dx, 2 * y + dy);
                        sum[0] += c.getRed();
                        sum[1] += c.getGreen();
                        sum[2] += c.getBlue();
                    }
                const auto c = one.getPixelAt (x, y);
                const int d = juce::jmax (std::abs (sum[0] / 4 - c.getRed()), std::abs (sum[1] / 4 - c.getGreen()),
                                          std::abs (sum[2] / 4 - c.getBlue()));
                total += d;
                far += d > 64 ? 1 : 0;
            }
        EXPECT_LT ((double) total / (708.0 * 368.0), 2.0) << name;
        EXPECT_LT (far, 708 * 368 / 100) << name;
    }
}
