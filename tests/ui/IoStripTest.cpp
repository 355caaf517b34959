#include "family/IoStrip.h"
#include "common/UiSupport.h"
#include "FakeIoHost.h"

namespace
{
using family::IoStrip;
using R = juce::Rectangle<int>;

const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

// Pixels of the area that stand out from the plain panel: drawn text.
int inkIn (const juce::Image& image, R area, juce::Colour panel)
{
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += uitest::channelDistance (image.getPixelAt (x, y), panel) > 40 ? 1 : 0;
    return ink;
}

void runMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

TEST (IoStripLayout, WithAndWithoutGainMatch)
{
    const struct
    {
        bool match;
        int w, h;
        R in, out, matchButton, readout, bypass;
    } cases[] = {
        { true, 708, 78, { 4, 6, 56, 60 }, { 648, 6, 56, 60 }, { 225, 25, 80, 28 }, { 313, 25, 66, 28 }, { 399, 25, 84, 28 } },
        { false, 708, 78, { 4, 6, 56, 60 }, { 648, 6, 56, 60 }, {}, {}, { 312, 25, 84, 28 } },
        // Odd spare room: the group's corner is truncated, not rounded.
        { true, 709, 79, { 4, 6, 56, 61 }, { 649, 6, 56, 61 }, { 225, 25, 80, 28 }, { 313, 25, 66, 28 }, { 399, 25, 84, 28 } },
        { false, 601, 41, { 4, 6, 56, 23 }, { 541, 6, 56, 23 }, {}, {}, { 258, 6, 84, 28 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.match ? "with" : "without") << " match, " << c.w << " x " << c.h);
        uitest::FakeIoHost host (c.match);
        IoStrip strip (host);
        strip.setSize (c.w, c.h);
        EXPECT_EQ (strip.getInSlider().getBounds(), c.in);
        EXPECT_EQ (strip.getOutSlider().getBounds(), c.out);
        EXPECT_EQ (strip.getMatchButton().isVisible(), c.match);
        EXPECT_EQ (strip.getMatchButton().getParentComponent() != nullptr, c.match);
        if (c.match)
        {
            EXPECT_EQ (strip.getMatchButton().getBounds(), c.matchButton);
        }
        EXPECT_EQ (strip.getReadoutArea(), c.readout);
        EXPECT_EQ (strip.getBypassButton().getBounds(), c.bypass);
        EXPECT_TRUE (strip.getBypassButton().isVisible());
    }
}

TEST (IoStripReadout, Texts)
{
    const struct
    {
        float db;
        juce::String text;
    } cases[] = { { 1.5f, "+1.5 dB" },          { -3.0f, minus + "3.0 dB" },  { 0.0f, "+0.0 dB" },
                  { -0.04f, minus + "0.0 dB" }, { -0.0f, "+0.0 dB" },          { 0.04f, "+0.0 dB" },
                  { 24.0f, "+24.0 dB" },        { -24.0f, minus + "24.0 dB" }, { -12.345f, minus + "12.3 dB" } };
    for (const auto& c : cases)
        EXPECT_EQ (IoStrip::readoutText (c.db), c.text) << c.db;
}

// The knobs and switches reach their parameters through the host: In to "inGain", Out to the ID the
// host names, Match to "gainMatch", Bypass to "bypass". A double-click takes In back to its
// parameter's default and Out to 0 dB (whatever its parameter's default).
TEST (IoStripControls, BoundToTheHostsParametersWithTheirDoubleClickValues)
{
    uitest::TempHome home;
    uitest::FakeIoHost host;
    IoStrip strip (host);
    strip.setSize (708, 78);
    auto& in = strip.getInSlider();
    auto& out = strip.getOutSlider();

    host.set ("inGain", 10.0f);
    host.set (uitest::FakeIoHost::outputId, -3.5f);
    EXPECT_DOUBLE_EQ (in.getValue(), 10.0);
    EXPECT_NEAR (out.getValue(), -3.5, 1.0e-6);
    EXPECT_EQ (in.getTextFromValue (in.getValue()), "10.0 dB");
    EXPECT_EQ (out.getTextFromValue (out.getValue()), "-3.5 dB");

    in.mouseDoubleClick (uitest::mouseAt (in, 28.0f, 20.0f));
    out.mouseDoubleClick (uitest::mouseAt (out, 28.0f, 20.0f));
    EXPECT_NEAR (host.get ("inGain"), uitest::FakeIoHost::inGainDefault, 1.0e-6);
    EXPECT_NEAR (host.get (uitest::FakeIoHost::outputId), 0.0f, 1.0e-6);

    // Typed text goes back through the parameter, with or without the unit.
    out.setValue (out.getValueFromText ("6.2 dB"), juce::sendNotificationSync);
    EXPECT_NEAR (host.get (uitest::FakeIoHost::outputId), 6.2f, 1.0e-5);

    strip.getMatchButton().triggerClick();
    strip.getBypassButton().triggerClick();
    runMessages();
    EXPECT_EQ (host.get ("gainMatch"), 1.0f);
    EXPECT_EQ (host.get ("bypass"), 1.0f);
    host.set ("bypass", 0.0f);
    EXPECT_FALSE (strip.getBypassButton().getToggleState());

    // The switches never take the keys; the knobs are stops of the Tab key's round.
    for (juce::Component* c : { (juce::Component*) &strip.getMatchButton(), (juce::Component*) &strip.getBypassButton() })
        EXPECT_FALSE (c->getWantsKeyboardFocus() || c->getMouseClickGrabsKeyboardFocus());
    for (juce::Component* c : { (juce::Component*) &in, (juce::Component*) &out })
        EXPECT_TRUE (c->getWantsKeyboardFocus());
}

// The readout shows the published correction only while Match is on. The timer refreshes it while
// Match is on, clears it once on the tick after Match goes off, and leaves it alone from then on.
TEST (IoStripReadout, FollowsTheMatchSwitch)
{
    uitest::FakeIoHost host;
    IoStrip strip (host);
    strip.stopTimer();
    strip.setSize (708, 78);
    strip.setVisible (true);
    auto* spy = new uitest::RepaintSpy();
    strip.setCachedComponentImage (spy); // the strip owns it from here
    const auto area = strip.getReadoutArea();
    const auto panel = strip.getLook().palette().panel;

    host.stage.matchDbShown.store (-3.0f);
    EXPECT_EQ (inkIn (uitest::render (strip), area, panel), 0);
    spy->clear();
    strip.timerCallback();
    EXPECT_TRUE (spy->asked.isEmpty() && ! spy->all);

    host.set ("gainMatch", 1.0f);
    const auto on = uitest::render (strip);
    EXPECT_GT (inkIn (on, area, panel), 30);
    spy->clear();
    strip.timerCallback();
    EXPECT_TRUE (spy->asked.containsRectangle (area));
    EXPECT_FALSE (spy->asked.intersectsRectangle (strip.getBypassButton().getBounds()));

    host.set ("gainMatch", 0.0f);
    EXPECT_EQ (inkIn (uitest::render (strip), area, panel), 0); // gone at the next repaint
    spy->clear();
    strip.timerCallback();
    EXPECT_TRUE (spy->asked.containsRectangle (area)); // which the next tick asks for
    spy->clear();
    strip.timerCallback();
    EXPECT_TRUE (spy->asked.isEmpty() && ! spy->all);

    // Without gain match there is no readout to draw or refresh.
    uitest::FakeIoHost plain (false);
    IoStrip bare (plain);
    bare.stopTimer();
    bare.setSize (708, 78);
    bare.setVisible (true);
    auto* bareSpy = new uitest::RepaintSpy();
    bare.setCachedComponentImage (bareSpy);
    plain.stage.matchDbShown.store (-3.0f);
    bareSpy->clear();
    bare.timerCallback();
    EXPECT_TRUE (bareSpy->asked.isEmpty() && ! bareSpy->all);
    const auto image = uitest::render (bare);
    EXPECT_GT (inkIn (image, bare.getBypassButton().getBounds(), bare.getLook().palette().panel), 30);
    EXPECT_EQ (inkIn (image, { 150, 20, 150, 38 }, bare.getLook().palette().panel), 0); // nothing left of it
}

// A linear slider placed in the strip fills from where 0 really lies on its range, not from the
// middle: on -24 .. +12 at +12, the stretch between the middle (-6) and 0 stays bare track.
TEST (IoStripLook, LinearSliderFillsFromTheTrueZero)
{
    family::StripLook look;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&look);
    slider.setRange (-24.0, 12.0);
    slider.setValue (12.0);
    slider.setBounds (0, 0, 300, 30);
    EXPECT_EQ (look.getSliderThumbRadius (slider), 8);

    const auto image = uitest::renderOn (slider, look.palette().panel);
    uitest::writePng (uitest::renderOn (slider, look.palette().panel, 2.0f), "strip-linear-slider-light@2x");
    slider.setLookAndFeel (nullptr);
    const auto& pal = look.palette();
    const auto track = pal.panel.overlaidWith (pal.track);
    EXPECT_TRUE (uitest::pixelNear (image, 100, 15, track, 2));   // below -6
    EXPECT_TRUE (uitest::pixelNear (image, 170, 15, track, 2));   // between -6 and 0
    EXPECT_TRUE (uitest::pixelNear (image, 240, 15, track.overlaidWith (pal.accent.withAlpha ((juce::uint8) 0xB2)), 2));
}

// The strip in its two themes, the second reached by the timer within one tick: the panel, the line
// across the top, and Bypass red when on and only outlined when off.
TEST (IoStripPixels, LightAndDarkWithBypassOnAndOff)
{
    uitest::FakeIoHost host;
    IoStrip strip (host);
    strip.stopTimer();
    strip.setSize (708, 78);
    host.set ("gainMatch", 1.0f);
    host.stage.matchDbShown.store (-3.0f);
    host.set ("inGain", -6.0f);
    host.set (uitest::FakeIoHost::outputId, 4.5f);

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        if (dark)
        {
            host.dark = true;
            strip.timerCallback();
        }
        ASSERT_EQ (strip.getLook().isDark(), dark);
        const auto& pal = strip.getLook().palette();

        host.set ("bypass", 1.0f);
        const auto bypassed = uitest::render (strip);
        uitest::writePng (uitest::render (strip, 2.0f), dark ? "io-strip-dark@2x" : "io-strip-light@2x");
        host.set ("bypass", 0.0f);
        const auto playing = uitest::render (strip);

        for (const auto* image : { &bypassed, &playing })
        {
            EXPECT_TRUE (uitest::pixelNear (*image, 150, 40, pal.panel, 1));
            EXPECT_TRUE (uitest::pixelNear (*image, 150, 0, pal.panel.overlaidWith (pal.textDim.withAlpha ((juce::uint8) 0x29)), 2));
        }
        // Inside the pill, left of the word.
        EXPECT_TRUE (uitest::pixelNear (bypassed, 399 + 8, 25 + 14, pal.alert, 2));
        EXPECT_TRUE (uitest::pixelNear (bypassed, 399 + 76, 25 + 14, pal.alert, 2));
        EXPECT_TRUE (uitest::pixelNear (playing, 399 + 8, 25 + 14, pal.panel, 1));
        EXPECT_GT (inkIn (bypassed, strip.getReadoutArea(), pal.panel), 30);
    }

    uitest::FakeIoHost plain (false);
    IoStrip bare (plain);
    bare.stopTimer();
    bare.setSize (708, 78);
    uitest::writePng (uitest::render (bare, 2.0f), "io-strip-without-match-light@2x");
}
} // namespace
