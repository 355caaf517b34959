// The editor's own controls: the segmented mode switch, the DELTA pill and the theme and help
// switches, drawn into images and driven with synthetic mouse events through real attachments.

#include "KitFixture.h"

#include "family/Preferences.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

using namespace uitest;

namespace
{
// Five labels give the 208 wide switches below a mouse step of 41.6 per segment and a valid
// selection from 0 to 4.
const juce::StringArray modeLabels { "1", "2", "3", "4", "5" };

// Pictures side by side, for looking at several states at once.
juce::Image sideBySide (std::initializer_list<juce::Image> images, juce::Colour backdrop)
{
    int w = 0, h = 0;
    for (const auto& i : images)
    {
        // Each picture brings its own 8 pixel gap, the last one too, so two pictures 124 wide give
        // a sheet of 264 with a strip of backdrop at the right edge.
        w += i.getWidth() + 8;
        h = juce::jmax (h, i.getHeight());
    }
    juce::Image out (juce::Image::ARGB, w, h, true);
    juce::Graphics g (out);
    g.fillAll (backdrop);
    int x = 0;
    for (const auto& i : images)
    {
        g.drawImageAt (i, x, 0);
        x += i.getWidth() + 8;
    }
    return out;
}

// Calls paintButton directly, so the highlighted and pressed states are plain arguments and need
// no mouse over the button. The template takes whichever button type offers that method. A point
// (x, y) of the button lands on pixel (2x, 2y).
template <typename SwitchButton>
juce::Image paintButton2x (SwitchButton& b, juce::Colour backdrop, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, b.getWidth() * 2, b.getHeight() * 2, true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    b.paintButton (g, highlighted, down);
    return image;
}

// A processor with one plain float parameter "x" from -8 to 8, for values no choice would hold.
struct BareProcessor : SilentProcessor
{
    // layout() is static, so it can be called here in the initialiser list, before the object is
    // complete.
    BareProcessor() : parameters (*this, nullptr, "STATE", layout()) {}
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        // The range passes both ends of the segment indices 0 to 4 and admits fractions, so a
        // control bound to "x" has to round and clamp what it gets.
        return { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "x", 1 }, "X", -8.0f, 8.0f, 0.0f) };
    }

    juce::AudioProcessorValueTreeState parameters;
};

// Takes a plain value and sends its normalised form: 3 on the -8 to 8 range goes out as 11 / 16 =
// 0.6875. No gesture is opened around it, but listeners do hear the change, so a test that counts
// host events resets its counter afterwards.
void setFromHost (juce::RangedAudioParameter& p, float value)
{
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}
} // namespace

//==============================================================================
TEST (SegmentedSwitch, BoxedStyleOutlinesTheSelectedBoxInAccent)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        const auto bg = theme.backdrop();
        SegmentedSwitch sw (modeLabels);
        sw.boxed = true;
        // Set directly instead of by a mouse move. selected keeps its initial 0, so one picture
        // shows a selected, a hovered and three idle boxes.
        sw.hovered = 2;
        theme.host (sw, { 0, 0, 208, 40 });
        // Boxes 36.4 wide at x = 1, 43.4, 85.8, 128.2, 170.6; the picture is at twice the size.
        const auto image = draw2x (theme, sw);
        writePng (image, juce::String ("mode-boxed-") + theme.name());

        // Pixels are twice the control's coordinates: (38, 3) is (19, 1.5), on the top edge near
        // the middle of box 0. The five boxes and four gaps of 6 fill 5 x 36.4 + 24 = 206 of the
        // 208.
        EXPECT_TRUE (pixelNear (image, 38, 3, pal.accent, 3)) << theme.name() << ": selected outline";
        EXPECT_TRUE (pixelNear (image, 12, 40, over (bg, pal.accent.withAlpha ((juce::uint8) 0x2b)), 3)) << "selected fill";
        EXPECT_TRUE (pixelNear (image, 128, 3, over (bg, pal.textDim.withAlpha ((juce::uint8) 0x73)), 3)) << "other outline";
        // x = 91 lies in box 2 (85.8 to 122.2) but well left of its centre at 104, where the label
        // would spoil the reading.
        EXPECT_TRUE (pixelNear (image, 182, 40, over (bg, pal.raised.withAlpha ((juce::uint8) 0x99)), 3)) << "hovered fill";
        EXPECT_TRUE (pixelNear (image, 266, 40, bg, 3)) << "an idle box is not filled";
        EXPECT_TRUE (pixelNear (image, 79, 40, bg, 3)) << "the gap between boxes";
    }
}

TEST (SegmentedSwitch, PillStyleSlidesARaisedThumb)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        // The well is translucent, so its expected colour is composed over the backdrop first. The
        // hovered segment is then composed over this result, because it is painted on top of the
        // well.
        const auto well = over (theme.backdrop(), pal.well.withAlpha ((juce::uint8) 0x73));
        SegmentedSwitch sw (modeLabels);
        sw.selected = 1;
        sw.hovered = 3;
        theme.host (sw, { 0, 0, 208, 40 });
        // Slices 41.2 wide; inner rectangles 37.2 x 34 at x = i x 41.2 + 3.
        const auto image = draw2x (theme, sw);
        writePng (image, juce::String ("mode-pill-") + theme.name());

        // x = 10 is in segment 0, neither selected nor hovered, so the bare well shows there.
        EXPECT_TRUE (pixelNear (image, 20, 40, well, 3)) << theme.name() << ": the well";
        EXPECT_TRUE (pixelNear (image, 104, 40, pal.raised, 3)) << "selected thumb";
        // x = 132 falls in segment 3, whose inner rectangle starts at 3 x 41.2 + 3 = 126.6. Its
        // fill is a see-through version of the selected thumb's colour.
        EXPECT_TRUE (pixelNear (image, 264, 40, over (well, pal.raised.withAlpha ((juce::uint8) 0x8c)), 3)) << "hovered segment";
    }
}

TEST (SegmentedSwitch, WithoutLabelsBoxedDrawsNothingAndPillOnlyItsWell)
{
    Themed theme (false);
    SegmentedSwitch sw ({});
    theme.host (sw, { 0, 0, 208, 40 });

    sw.boxed = true;
    auto image = renderOn (sw, theme.backdrop());
    // Compares every pixel for exact equality, where the other checks allow a difference of 3, so
    // even a faint outline would fail.
    bool untouched = true;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            untouched = untouched && image.getPixelAt (x, y) == theme.backdrop();
    EXPECT_TRUE (untouched);

    sw.boxed = false;
    image = renderOn (sw, theme.backdrop());
    const auto well = over (theme.backdrop(), theme.pal().well.withAlpha ((juce::uint8) 0x73));
    EXPECT_TRUE (pixelNear (image, 104, 20, well, 3)); // no thumb anywhere
    EXPECT_TRUE (pixelNear (image, 20, 20, well, 3));
}

TEST (SegmentedSwitch, PlainSwitchPicksHoversAndReportsThePick)
{
    SegmentedSwitch sw (modeLabels);
    sw.setBounds (0, 0, 208, 40);
    int picked = -1;
    sw.onPick = [&] (int i) { picked = i; };

    // Only the release point counts: 5 x 150 / 208 = 3.6, cut down to 3. The last argument is
    // where the button went down.
    sw.mouseUp (mouseAt (sw, 150.0f, 20.0f, { 10.0f, 20.0f })); // pressed in 0, released in 3
    EXPECT_EQ (sw.selected, 3);
    EXPECT_EQ (picked, 3);
    // An index past the end selects the last segment, 4, but the callback still receives the 9 as
    // it was passed. Code in onPick can't assume a clamped index.
    sw.userPicked (9);
    EXPECT_EQ (sw.selected, 4);
    EXPECT_EQ (picked, 9);

    // The edges of the 41.6 wide steps: 5 x 40 / 208 = 0.96 stays in 0, 5 x 42 / 208 = 1.01 is
    // already in 1, and 207 gives 4.98, still 4.
    for (const auto& [x, hovered] : { std::pair { 10.0f, 0 }, { 40.0f, 0 }, { 42.0f, 1 }, { 207.0f, 4 } })
    {
        sw.mouseMove (mouseAt (sw, x, 20.0f));
        EXPECT_EQ (sw.hovered, hovered) << x;
    }
    // Leaving resets hovered to -1, which matches no segment, so no hover fill stays behind.
    sw.mouseExit (mouseAt (sw, 250.0f, 20.0f));
    EXPECT_EQ (sw.hovered, -1);
    // JUCE keeps these as two separate flags, and both must be off for a click to leave the
    // keyboard focus where it was.
    EXPECT_FALSE (sw.getWantsKeyboardFocus());
    EXPECT_FALSE (sw.getMouseClickGrabsKeyboardFocus());
}

TEST (SegmentedControl, ReleasePointPicksAndTheHostSeesOneGesturePerChange)
{
    // Declared before the processor because the processor's theme state reads the preference file,
    // which must already be the private one.
    TempHome home;
    ThrackAudioProcessor processor;
    HostView host (processor);
    auto& mode = *processor.parameters.getParameter ("mode");
    SegmentedControl sw (processor.parameters, "mode", modeLabels);
    sw.boxed = true;
    sw.setBounds (0, 0, 208, 40);

    const struct
    {
        const char* what;
        int start;
        // The press height is fixed at 20 for every row, so only the release point has a y of its
        // own.
        float downX, upX, upY;
        int expected;
        // Expected number of begins, of ends and of value changes alike: 1 when the pick alters
        // the parameter, 0 when it leaves it alone.
        int gestures;
    } rows[] = {
        { "x = 41 is still segment 0 (5 x 41 / 208 = 0)", 2, 41, 41, 20, 0, 1 },
        { "x = 42 is segment 1 (210 / 208 = 1)", 0, 42, 42, 20, 1, 1 },
        { "pressed in 0, released in 1", 0, 5, 42, 20, 1, 1 },
        { "last pixel", 0, 207, 207, 39, 4, 1 },
        { "released right of the switch", 3, 100, 208, 20, 3, 0 },
        { "released left of the switch", 3, 100, -1, 20, 3, 0 },
        { "released below the switch", 3, 100, 100, 40, 3, 0 },
        { "the selected segment again", 2, 100, 100, 20, 2, 0 },
    };
    // The control is 208 x 40 and its right and bottom edges are exclusive: (207, 39) still picks
    // segment 4, while x = 208 or y = 40 cancels the pick.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        setFromHost (mode, (float) row.start);
        ASSERT_EQ (sw.selected, row.start); // host automation moves the selection
        // Has to follow setFromHost, whose own change would otherwise be counted with those of the
        // click.
        host.reset();

        sw.mouseUp (mouseAt (sw, row.upX, row.upY, { row.downX, 20.0f }));

        EXPECT_EQ (sw.selected, row.expected);
        // The parameter holds a normalised value, so it is turned back into a segment index before
        // comparing. This proves the click reached the parameter and not just the drawing.
        EXPECT_EQ (juce::roundToInt (mode.convertFrom0to1 (mode.getValue())), row.expected);
        EXPECT_EQ (host.begins, row.gestures);
        EXPECT_EQ (host.ends, row.gestures);
        EXPECT_EQ (host.changes, row.gestures);
    }
}

TEST (SegmentedControl, SelectionFollowsAnyParameterValue)
{
    BareProcessor processor;
    auto& x = *processor.parameters.getParameter ("x");
    // Set before the control exists, so the first check shows that construction reads the current
    // value and doesn't wait for the next change.
    setFromHost (x, 3.0f);
    SegmentedControl sw (processor.parameters, "x", modeLabels);
    EXPECT_EQ (sw.selected, 3); // the parameter's value shows at once

    // Halves go to the even neighbour, 2.5 to 2 but 3.5 to 4. Values outside the segments are held
    // at the ends, 7 to 4 and -1 to 0.
    for (const auto& [value, expected] :
         { std::pair { 2.5f, 2 }, { 3.5f, 4 }, { 4.5f, 4 }, { 1.25f, 1 }, { 7.0f, 4 }, { -1.0f, 0 }, { 0.0f, 0 } })
    {
        setFromHost (x, value);
        EXPECT_EQ (sw.selected, expected) << value;
    }
}

//==============================================================================
TEST (DeltaControl, EachClickTogglesAsOneGestureAndThePillShowsTheValue)
{
    TempHome home;
    ThrackAudioProcessor processor;
    HostView host (processor);
    auto& delta = *processor.parameters.getParameter ("delta");

    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        const auto bg = theme.backdrop();
        family::DeltaControl control (processor.parameters);
        theme.host (control, { 0, 0, 62, 28 });
        // The first pass leaves the parameter at 1, so the second has to set it back to off. The
        // reset after it drops that change from the counts.
        setFromHost (delta, 0.0f);
        host.reset();

        // Off: an outline (0.75, 3.75, 60.5, 20.5) 1.2 wide, open inside.
        const auto off = draw2x (theme, control);
        EXPECT_TRUE (pixelNear (off, 62, 7, pal.textDim, 3)) << theme.name() << ": off outline";
        EXPECT_TRUE (pixelNear (off, 10, 28, bg, 3)) << "off inside";

        // The toggle happens on the press, with no release needed, unlike the segmented switch,
        // which acts on mouseUp.
        control.mouseDown (mouseAt (control, 30.0f, 14.0f));
        EXPECT_GT (delta.getValue(), 0.5f);
        // On: the pill (0, 3, 62, 22) filled in accent.
        const auto on = draw2x (theme, control);
        EXPECT_TRUE (pixelNear (on, 10, 28, pal.accent, 3)) << "on inside";
        EXPECT_TRUE (pixelNear (on, 62, 7, pal.accent, 3)) << "on top edge";
        EXPECT_TRUE (pixelNear (on, 62, 3, bg, 3)) << "above the pill";
        writePng (sideBySide ({ off, on }, bg), juce::String ("delta-") + theme.name());

        control.mouseDown (mouseAt (control, 30.0f, 14.0f));
        EXPECT_LT (delta.getValue(), 0.5f);
        // Two clicks make two complete gestures with one change in each.
        EXPECT_EQ (host.begins, 2);
        EXPECT_EQ (host.ends, 2);
        EXPECT_EQ (host.changes, 2);

        // Automation shows without a click; a taller control only makes the pill taller.
        setFromHost (delta, 1.0f);
        // The height follows the control, 40 - 6 = 34, so the pill ends at y = 37: pixel 72 (y =
        // 36) is inside and pixel 76 (y = 38) is below. The width does not follow, so x = 65 shows
        // the backdrop.
        control.setBounds (0, 0, 100, 40); // pill (0, 3, 62, 34)
        const auto tall = draw2x (theme, control);
        EXPECT_TRUE (pixelNear (tall, 62, 72, pal.accent, 3)) << "the taller pill";
        EXPECT_TRUE (pixelNear (tall, 62, 76, bg, 3)) << "below the taller pill";
        EXPECT_TRUE (pixelNear (tall, 130, 40, bg, 3)) << "the pill stays 62 wide";
    }
}

//==============================================================================
TEST (ThemeAndHelpSwitches, ThemeIconIsARingWithItsRightHalfFilled)
{
    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        ThemeButton button;
        theme.host (button, { 0, 0, 28, 28 });
        EXPECT_EQ (button.getName(), "theme");
        EXPECT_FALSE (button.getWantsKeyboardFocus());
        EXPECT_FALSE (button.getMouseClickGrabsKeyboardFocus());

        // The two pictures differ in the highlighted flag alone, so any colour change between them
        // comes from the hover state.
        const auto idle = paintButton2x (button, theme.backdrop(), false, false);
        const auto hot = paintButton2x (button, theme.backdrop(), true, false);
        // Ring 1.5 wide at x = 6.75; the half disc spans x 14 .. 19.5 around (14, 14).
        EXPECT_TRUE (pixelNear (idle, 13, 28, pal.textDim, 3)) << theme.name() << ": ring";
        EXPECT_TRUE (pixelNear (idle, 32, 28, pal.textDim, 3)) << "right half";
        // x = 11 lies between the ring's inner edge at 7.5 and the start of the filled half at 14.
        EXPECT_TRUE (pixelNear (idle, 22, 28, theme.backdrop(), 3)) << "left half is open";
        EXPECT_TRUE (pixelNear (hot, 13, 28, pal.text, 3)) << "highlighted ring";
        EXPECT_TRUE (pixelNear (hot, 32, 28, pal.text, 3)) << "highlighted half";
        writePng (sideBySide ({ idle, hot }, theme.backdrop()), juce::String ("theme-switch-") + theme.name());
    }
}

TEST (ThemeAndHelpSwitches, HelpClickTogglesTheSharedPreferenceAndTheIconFollows)
{
    TempHome home;
    family::setHelpClock (nullptr); // forget what earlier tests left in the cache

    for (bool dark : { false, true })
    {
        Themed theme (dark);
        const auto& pal = theme.pal();
        const auto bg = theme.backdrop();
        HelpButton button;
        theme.host (button, { 0, 0, 28, 28 });
        EXPECT_EQ (button.getName(), "help");
        EXPECT_FALSE (button.getWantsKeyboardFocus());
        EXPECT_FALSE (button.getMouseClickGrabsKeyboardFocus());
        // A fresh home starts with help on. The second pass relies on the first one ending with
        // help switched back on.
        ASSERT_TRUE (family::helpOn());

        // A disc of 18 at (5, 5): filled in accent while help is on, else a ring at x = 5.75.
        auto filled = [&] (const juce::Image& i) { return pixelNear (i, 16, 28, pal.accent, 3); };
        const auto on = paintButton2x (button, bg, false, false);
        EXPECT_TRUE (filled (on)) << theme.name();

        // The click must show in helpOn() at once, even though the last read is recent enough to
        // be served from the cache.
        button.onClick(); // within half a second of the last read
        EXPECT_FALSE (family::helpOn());
        const auto off = paintButton2x (button, bg, false, false);
        const auto offHot = paintButton2x (button, bg, true, false);
        EXPECT_TRUE (pixelNear (off, 16, 28, bg, 3)) << "outlined only";
        EXPECT_TRUE (pixelNear (off, 11, 28, pal.textDim, 3)) << "ring";
        EXPECT_TRUE (pixelNear (offHot, 11, 28, pal.text, 3)) << "ring under the mouse";

        button.onClick();
        EXPECT_TRUE (family::helpOn());
        EXPECT_TRUE (filled (paintButton2x (button, bg, false, false)));
        // Opens the file anew to show that the click was saved to disk and not just cached. The
        // fallback is false, so a missing key fails too.
        EXPECT_TRUE (juce::PropertiesFile (family::helpSettingsOptions()).getBoolValue ("help", false));
        writePng (sideBySide ({ on, off, offHot }, bg), juce::String ("help-switch-") + theme.name());
    }
}
