// The window around the content: its parts, scaling to any size, the sizes it opens at and the
// size it remembers, and where clicks land.

#include "EditorFixture.h"

using uitest::EditorWindow;

namespace
{
// A name and the rectangle expected for it. Tables of these are matched by index with an array of
// components or areas, so both must keep the same order and length.
struct Bounds
{
    const char* what;
    juce::Rectangle<int> expected;
};

// Uses EXPECT, so one misplaced part is reported with its name and window size and the remaining
// ones are still checked.
void expectBounds (const Bounds& b, juce::Rectangle<int> got, const juce::String& context)
{
    EXPECT_EQ (got, b.expected) << b.what << " at " << context << ": " << got.toString();
}

// Sends a press and release (or two, for a double-click) through the window's peer, the way the
// windowing system delivers a click; `ms` is the time of the first press.
void click (juce::Component& window, juce::Point<float> at, juce::int64 ms, int clicks = 1)
{
    // The peer exists only once the window is on the desktop, so callers run addToDesktop first.
    // The assertion below leaves just this helper, not the calling test.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    // Each round takes 60 ms with the release 20 ms after the press, so two rounds are close
    // enough for JUCE to count a double-click.
    for (int i = 0; i < clicks; ++i, ms += 60)
    {
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, ms);
        // Empty modifiers mean that no button is down any more, which turns this event into the
        // release.
        peer->handleMouseEvent (mouse, at, {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                ms + 20);
    }
}

// A recorder in the content's place, for the exact point a click arrives at.
struct ClickRecorder : juce::Component
{
    ClickRecorder() { setSize (580, 290); }
    // The position is relative to this component and keeps its fractions, so the editor's scale
    // and offset are already undone here.
    void mouseDown (const juce::MouseEvent& e) override { at = e.position; }
    // Lies outside the component, so a click that never arrives cannot pass for a real point.
    juce::Point<float> at { -1.0f, -1.0f };
};
} // namespace

TEST (ScalingEditor, PartsAndContentKeepTheirUnscaledLayoutAtEveryWindowSize)
{
    EditorWindow w;
    auto& c = w.content();
    auto& e = *w.editor;
    ASSERT_NE (e.getStrip(), nullptr);
    ASSERT_NE (e.getInputMeter(), nullptr);
    ASSERT_NE (e.getOutputMeter(), nullptr);
    EXPECT_EQ (e.getBaseWidth(), 708);
    EXPECT_EQ (e.getBaseHeight(), 368);

    const juce::Point<int> sizes[] = { { 708, 368 }, { 495, 257 }, { 885, 460 }, { 1416, 736 }, { 1770, 920 }, { 1000, 400 } };
    for (auto size : sizes)
    {
        e.setSize (size.x, size.y);
        const auto context = juce::String (size.x) + " x " + juce::String (size.y);
        const Bounds parts[] = {
            { "inputMeter", { 0, 0, 64, 290 } }, { "content", { 64, 0, 580, 290 } }, { "outputMeter", { 644, 0, 64, 290 } },
            { "strip", { 0, 290, 708, 78 } },    { "holder", { 0, 0, 708, 368 } },
        };
        juce::Component* partComponents[] = { e.getInputMeter(), e.getContent(), e.getOutputMeter(), e.getStrip(), &e.getHolder() };
        for (int i = 0; i < 5; ++i)
            expectBounds (parts[i], partComponents[i]->getBounds(), context);

        const Bounds children[] = {
            { "themeButton", { 528, 20, 28, 28 } },   { "helpButton", { 494, 20, 28, 28 } },
            { "deltaControl", { 176, 17, 62, 28 } },  { "modeSwitch", { 40, 118, 208, 40 } },
            { "airButton", { 94, 182, 100, 34 } },    { "amountSlider", { 278, 92, 118, 160 } },
            { "thrackSlider", { 424, 92, 118, 160 } },
        };
        juce::Component* childComponents[] = { &c.themeButton, &c.helpButton, &c.deltaControl, &c.modeSwitch,
                                               &c.airButton,   &c.amountSlider, &c.thrackSlider };
        for (int i = 0; i < 7; ++i)
            expectBounds (children[i], childComponents[i]->getBounds(), context);

        const Bounds areas[] = { { "bodyArea", { 24, 58, 532, 208 } }, { "modeArea", { 24, 58, 240, 208 } },
                                 { "amountArea", { 264, 58, 146, 208 } }, { "thrackArea", { 410, 58, 146, 208 } } };
        const juce::Rectangle<int> areaValues[] = { c.bodyArea, c.modeArea, c.amountArea, c.thrackArea };
        for (int i = 0; i < 4; ++i)
            expectBounds (areas[i], areaValues[i], context);

        // One factor for everything: the width's, or in a window too low for it the height's,
        // the whole editor centred on whole pixels.
        const float f = juce::jmin ((float) size.x / 708.0f, (float) size.y / 368.0f);
        const float left = std::floor (((float) size.x - 708.0f * f) * 0.5f);
        EXPECT_NEAR (e.scale(), f, 0.004f) << context;
        const auto shown = e.getLocalArea (&c, c.getLocalBounds().toFloat());
        EXPECT_NEAR (shown.getX(), left + 64.0f * e.scale(), 1e-3f) << context;
        EXPECT_NEAR (shown.getWidth(), 580.0f * e.scale(), 1e-3f) << context;
        EXPECT_NEAR (shown.getHeight(), 290.0f * e.scale(), 1e-3f) << context;
    }
}

TEST (ScalingEditor, ResizeLimitsAndAspectRatioComeFromTheWholeWindow)
{
    EditorWindow w;
    auto& e = *w.editor;
    auto* k = e.getConstrainer();
    ASSERT_NE (k, nullptr);
    EXPECT_TRUE (e.isResizable());
    // 0.7 of the base is 495.6 x 257.6, and the limits are that rounded down; the maximum is
    // exactly 2.5 times the base.
    EXPECT_EQ (k->getMinimumWidth(), 495);
    EXPECT_EQ (k->getMinimumHeight(), 257);
    EXPECT_EQ (k->getMaximumWidth(), 1770);
    EXPECT_EQ (k->getMaximumHeight(), 920);
    EXPECT_DOUBLE_EQ (k->getFixedAspectRatio(), 708.0 / 368.0);

    // What the host or the corner asks for is brought to the limits and the aspect ratio.
    const juce::Rectangle<int> asks[] = { { 0, 0, 3000, 500 }, { 0, 0, 200, 900 }, { 0, 0, 1000, 1000 } };
    for (auto ask : asks)
    {
        e.setBoundsConstrained (ask);
        EXPECT_GE (e.getWidth(), 495);
        EXPECT_LE (e.getWidth(), 1770);
        // Whole pixels cannot hold the ratio exactly: 495 / 257 is 1.9261 against 1.9239, hence
        // the tolerance.
        EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 708.0 / 368.0, 0.01) << e.getBounds().toString();
        EXPECT_EQ (e.getHolder().getTransform(), juce::AffineTransform::scale ((float) e.getWidth() / 708.0f));
    }
}

TEST (ScalingEditor, OpensAtTheStoredScaleWithinItsLimits)
{
    struct Case
    {
        juce::var stored; // void: no preference file at all
        int width, height;
    };
    // The scale is held between 0.7 and 2.5 and the size rounded to the nearest pixel, so 0.7
    // opens at 496 x 258, just above the resize minimum. Text that is no number opens at the
    // smallest size; only a missing preference gives the base size.
    const Case cases[] = {
        { {}, 708, 368 },       { 1.5, 1062, 552 },    { 0.7, 496, 258 },   { 3.0, 1770, 920 },
        { 0.1, 496, 258 },      { "nan", 496, 258 },   { "not a number", 496, 258 },
        { 2.5, 1770, 920 },     { "inf", 1770, 920 },  { -1.0, 496, 258 },
    };
    for (const auto& c : cases)
    {
        // Made anew for each case, because closing an editor stores its scale; declared first so
        // that it outlives the processor and the editor.
        uitest::TempHome home;
        if (! c.stored.isVoid())
            uitest::storePreference ("scale", c.stored);
        ThrackAudioProcessor processor;
        auto editor = uitest::openEditor (processor);
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored.toString();
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored.toString();
        EXPECT_EQ (editor->getHolder().getTransform(), juce::AffineTransform::scale ((float) c.width / 708.0f));
    }
}

TEST (ScalingEditor, ClosingStoresTheScaleTheNextWindowOpensAt)
{
    uitest::TempHome home;
    ThrackAudioProcessor processor;
    {
        // The inner scope destroys the editor before the preference is read, since closing is what
        // writes it. The processor stays alive for the second window.
        auto editor = uitest::openEditor (processor);
        editor->setSize (885, 460);
    }
    EXPECT_DOUBLE_EQ ((double) uitest::storedPreference ("scale"), 1.25);
    auto next = uitest::openEditor (processor);
    EXPECT_EQ (next->getBounds(), juce::Rectangle<int> (0, 0, 885, 460));
}

TEST (ScalingEditor, AClickInADoubleSizeWindowReachesTheContentAtHalfTheDistance)
{
    uitest::TempHome home;
    ThrackAudioProcessor processor;
    auto recorderOwned = std::make_unique<ClickRecorder>();
    // Taken before the move hands ownership to the editor; valid for as long as the editor lives.
    auto* recorder = recorderOwned.get();
    family::ScalingEditor editor (processor, std::move (recorderOwned));
    editor.setSize (1416, 736);
    // Gives the window the peer that click() needs. It must also be visible, or the hit test would
    // pass it over.
    editor.addToDesktop (0);
    editor.setVisible (true);

    click (editor, { 600.0f, 200.0f }, juce::Time::currentTimeMillis());
    EXPECT_EQ (recorder->at, juce::Point<float> (236.0f, 100.0f)); // window 600 -> holder 300 -> content 300 - 64
}

TEST (ScalingEditor, ClicksOnAScaledWindowWorkTheControlsAndTakeNoFocus)
{
    EditorWindow w;
    w.editor->setSize (1062, 552); // 1.5
    w.editor->addToDesktop (0);
    w.editor->setVisible (true);
    auto& c = w.content();
    // The window point over the centre of a child of the content.
    auto over = [&] (juce::Component& child) { return w.editor->getLocalPoint (&c, child.getBounds().getCentre().toFloat()); };

    // Later clicks are each a second apart, so JUCE does not join two of them into a double-click.
    auto t = juce::Time::currentTimeMillis();
    click (*w.editor, over (c.airButton), t);
    EXPECT_EQ (w.plain ("air"), 1.0f);
    // The third of the five boxes: 40 + 1 + 2 x 42.4 + 18.2 = 144.
    click (*w.editor, w.editor->getLocalPoint (&c, juce::Point<float> (144.0f, 138.0f)), t += 1000);
    // Modes count from 0, so the third box is 2.
    EXPECT_EQ (w.plain ("mode"), 2.0f);
    click (*w.editor, over (c.deltaControl), t += 1000);
    EXPECT_EQ (w.plain ("delta"), 1.0f);

    // Both start away from 0, so the reset has something to change. The point clicked is the
    // dial's centre: 118 / 2 = 59 and (160 - 18) / 2 = 71.
    w.setPlain ("amount", 40.0f);
    w.setPlain ("thrack", -30.0f);
    // Double-clicking a knob's dial returns it to 0; the dial is the knob above its 18-high text box.
    for (auto* knob : { &c.amountSlider, &c.thrackSlider })
        click (*w.editor, w.editor->getLocalPoint (knob, juce::Point<float> (59.0f, 71.0f)), t += 1000, 2);
    EXPECT_EQ (w.plain ("amount"), 0.0f);
    EXPECT_EQ (w.plain ("thrack"), 0.0f);

    // The cast gives null for no focus as well as for a component that is not a button, and either
    // passes.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    EXPECT_EQ (dynamic_cast<juce::Button*> (focused), nullptr) << (focused != nullptr ? focused->getName() : juce::String());
}

TEST (ScalingEditor, AClickOnABackgroundLeavesTheKeyboardWhereItIs)
{
    EditorWindow w;
    w.editor->addToDesktop (0);
    w.editor->setVisible (true);
    auto& c = w.content();
    juce::Component::unfocusAllComponents();
    auto t = juce::Time::currentTimeMillis();
    // the title row, the strip between its buttons, the band of a wider window
    for (const auto at : { w.editor->getLocalPoint (&c, juce::Point<float> (300.0f, 8.0f)), juce::Point<float> (430.0f, 355.0f) })
    {
        click (*w.editor, at, t += 1000);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr) << at.toString();
    }
    w.editor->setSize (1000, 368);
    click (*w.editor, { 20.0f, 100.0f }, t += 1000);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    // the resize corner (whose right-click opens the scale menu)
    click (*w.editor, { 995.0f, 363.0f }, t += 1000);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    // a knob clicked takes it
    click (*w.editor, w.editor->getLocalPoint (&c.thrackSlider, juce::Point<float> (59.0f, 71.0f)), t += 1000);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &c.thrackSlider);
}

TEST (ScalingEditor, InAPluginHostItOpensSmallestAndGrowsToTheStoredScaleOnceShown)
{
    // Hosts that take the size a window opens at as its smallest size (Ardour's VST3 windows) can
    // then shrink it to 70 % again. The scale due is kept if the window closes before it grew.
    for (const bool shownFirst : { true, false })
    {
        uitest::TempHome home;
        uitest::storePreference ("scale", 1.5);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        ThrackAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        {
            auto editor = uitest::openEditor (processor);
            EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 496, 258));
            EXPECT_DOUBLE_EQ (editor->getPendingScale(), 1.5);
            if (shownFirst)
            {
                EXPECT_FALSE (editor->growToStoredScale()); // not on screen yet
                editor->addToDesktop (0);
                editor->setVisible (true);
                EXPECT_TRUE (editor->growToStoredScale()); // as its timer does
                EXPECT_FALSE (editor->growToStoredScale());
                EXPECT_EQ (editor->getBounds().getWidth(), 1062);
                EXPECT_EQ (editor->getBounds().getHeight(), 552);
                editor->setScale (1.25);
            }
        }
        EXPECT_DOUBLE_EQ ((double) uitest::storedPreference ("scale"), shownFirst ? 1.25 : 1.5);
    }
}

TEST (ScalingEditor, InAPluginHostTheHostsShapeIsTakenWithinTheLimits)
{
    // A host's wrapper that hands its window's size on through the constrainer (the framework's
    // LV2 window does) gets the window it asked for, and the editor shows whole inside it; only
    // the limits still hold.
    uitest::TempHome home;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    ThrackAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto editor = uitest::openEditor (processor);
    EXPECT_TRUE (editor->isInPluginHost());

    const struct
    {
        juce::Rectangle<int> asked, got;
    } cases[] = { { { 0, 0, 1300, 368 }, { 0, 0, 1300, 368 } }, { { 0, 0, 708, 900 }, { 0, 0, 708, 900 } },
                  { { 0, 0, 300, 200 }, { 0, 0, 495, 257 } },   { { 0, 0, 4000, 400 }, { 0, 0, 1770, 400 } } };
    for (const auto& c : cases)
    {
        editor->setBoundsConstrained (c.asked);
        EXPECT_EQ (editor->getBounds(), c.got) << c.asked.toString();
        const auto shown = editor->getLocalArea (&editor->getHolder(), editor->getHolder().getLocalBounds().toFloat());
        // Whole, to within the pixel that rounding a size to the aspect ratio costs.
        EXPECT_TRUE (editor->getLocalBounds().toFloat().expanded (1.0f).contains (shown)) << c.asked.toString() << ": " << shown.toString();
    }
}
