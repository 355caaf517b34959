// The editor under a musician's hands: fine drags, resets, wheel steps and the keyboard on the
// knobs; the focus ring; typed text centred in its field; tips beside their controls; the scale
// menu; and a window of another shape showing the whole editor.

#include "EditorFixture.h"

using uitest::EditorWindow;
using uitest::knobFor;
using uitest::valueBox;

namespace
{
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, dragged };
}

// A press, a straight drag up by `up` pixels in steps of one, and a release, all with `mods`.
void dragUp (juce::Slider& knob, float up, juce::ModifierKeys mods)
{
    const juce::Point<float> start (50.0f, 50.0f);
    const auto held = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    knob.mouseDown (mouseAt (knob, start, held));
    for (float d = 1.0f; d <= up; d += 1.0f)
        knob.mouseDrag (mouseAt (knob, start.translated (0.0f, -d), held, true));
    knob.mouseUp (mouseAt (knob, start.translated (0.0f, -up), mods, true));
}

void wheel (juce::Slider& knob, float notches, juce::ModifierKeys mods = {})
{
    juce::MouseWheelDetails w {};
    w.deltaY = notches * family::Knob::wheelNotch();
    knob.mouseWheelMove (mouseAt (knob, { 50.0f, 50.0f }, mods), w);
}

const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::ctrlModifier);

struct GestureCount : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
    int begun = 0, ended = 0;
};



void runMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}
} // namespace

TEST (KnobHands, ShiftDragTurnsAtATenthAndCtrlClickResetsAsOneGesture)
{
    EditorWindow w;
    auto& knob = w.content().thrackSlider;
    auto* thrack = w.processor.parameters.getParameter ("thrack");
    GestureCount gestures;
    thrack->addListener (&gestures);

    dragUp (knob, 50.0f, {});
    const float normal = w.plain ("thrack");
    w.setPlain ("thrack", 0.0f);
    dragUp (knob, 50.0f, shift);
    const float fine = w.plain ("thrack");
    EXPECT_GT (normal, 10.0f);
    EXPECT_NEAR (fine, normal * 0.1f, 1.0f) << "normal " << normal;

    // Shift pressed halfway: the first half at full speed, the second at a tenth; no jump.
    w.setPlain ("thrack", 0.0f);
    const juce::Point<float> start (50.0f, 50.0f);
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);
    knob.mouseDown (mouseAt (knob, start, held));
    for (float d = 1.0f; d <= 50.0f; d += 1.0f)
        knob.mouseDrag (mouseAt (knob, start.translated (0.0f, -d), d > 25.0f ? held.withFlags (juce::ModifierKeys::shiftModifier) : held, true));
    knob.mouseUp (mouseAt (knob, start.translated (0.0f, -50.0f), shift, true));
    EXPECT_NEAR (w.plain ("thrack"), normal * 0.55f, 1.5f);

    // A slow drag moves as a fast one: no speed-dependent mode, with or without Ctrl.
    EXPECT_FALSE (knob.getVelocityBasedMode());
    EXPECT_FALSE (knob.getVelocityModeIsSwappable());

    // Ctrl-click: back to 0 as one gesture; dragging on from the click moves nothing.
    for (const auto mods : { ctrl, juce::ModifierKeys (juce::ModifierKeys::altModifier) })
    {
        w.setPlain ("thrack", 40.0f);
        const int before = gestures.begun;
        dragUp (knob, 30.0f, mods);
        EXPECT_EQ (w.plain ("thrack"), 0.0f) << mods.getRawFlags();
        EXPECT_EQ (gestures.begun, before + 1);
        EXPECT_EQ (gestures.ended, gestures.begun);
    }
    thrack->removeListener (&gestures);
}

TEST (KnobHands, EachWheelNotchMovesByTheKnobsStepAndShiftByAFifth)
{
    struct Case
    {
        const char* id;
        float start, notches;
        bool fine;
        float expected;
    };
    const Case cases[] = {
        { "thrack", 0, 1, false, 1 },      { "thrack", 0, -3, false, -3 },   { "thrack", 99, 5, false, 100 },
        { "thrack", 0, 4, true, 0 },       { "thrack", 0, 5, true, 1 },      { "amount", 10, 1, false, 11 },
        { "amount", 10, -2, false, 8 },    { "amount", 0, -1, false, 0 },    { "amount", 10, 10, true, 12 },
        { "inGain", 0, 1, false, 0.5f },   { "inGain", 0, -3, false, -1.5f }, { "inGain", 0, 1, true, 0.1f },
        { "inGain", 0, 7, true, 0.7f },    { "outGain", 23.5f, 3, false, 24 }, { "outGain", -1, -1, false, -1.5f },
    };
    for (const auto& c : cases)
    {
        EditorWindow w;
        SCOPED_TRACE (juce::String (c.id) + " from " + juce::String (c.start) + ", " + juce::String (c.notches) + " notches"
                      + (c.fine ? " with shift" : ""));
        w.setPlain (c.id, c.start);
        auto& knob = knobFor (w, c.id);
        GestureCount gestures;
        w.processor.parameters.getParameter (c.id)->addListener (&gestures);
        // Notch by notch, as a mouse wheel sends them.
        const float one = c.notches < 0 ? -1.0f : 1.0f;
        for (float n = 0; n < std::abs (c.notches); n += 1.0f)
            wheel (knob, one, c.fine ? shift : juce::ModifierKeys());
        EXPECT_NEAR (w.plain (c.id), c.expected, 1.0e-4f);
        EXPECT_EQ (gestures.begun, gestures.ended);
        w.processor.parameters.getParameter (c.id)->removeListener (&gestures);
    }
}

TEST (KnobHands, TabGoesFromKnobToKnobAndReturnOrADigitOpensTheValueBox)
{
    EditorWindow w;
    w.editor->addToDesktop (0);
    w.editor->setVisible (true);
    auto& c = w.content();
    auto& strip = *w.editor->getStrip();

    // Tab: the four knobs in reading order, never a value box, never a button.
    c.amountSlider.grabKeyboardFocus();
    ASSERT_TRUE (c.amountSlider.hasKeyboardFocus (false));
    juce::Component* expected[] = { &c.thrackSlider, &strip.getInSlider(), &strip.getOutSlider(), &c.amountSlider };
    for (auto* next : expected)
    {
        juce::Component::getCurrentlyFocusedComponent()->moveKeyboardFocusToSibling (true);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), next);
        for (family::Knob* knob : { &c.amountSlider, &c.thrackSlider, &strip.getInSlider(), &strip.getOutSlider() })
            EXPECT_FALSE (valueBox (*knob)->isBeingEdited());
    }

    // Return opens the box with the value to edit; Escape closes it and the knob has the keys again.
    auto& knob = c.thrackSlider;
    knob.grabKeyboardFocus();
    ASSERT_TRUE (knob.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (valueBox (knob)->isBeingEdited());
    EXPECT_EQ (valueBox (knob)->getCurrentTextEditor()->getText(), "off");
    valueBox (knob)->getCurrentTextEditor()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    runMessages();
    EXPECT_FALSE (valueBox (knob)->isBeingEdited());
    EXPECT_TRUE (knob.hasKeyboardFocus (false));
    EXPECT_EQ (w.plain ("thrack"), 0.0f);

    // A digit (or a sign) opens it with that character typed; Return commits.
    for (const auto& [typed, rest, value] : { std::tuple ('3', "5", 35.0f), std::tuple ('-', "20", -20.0f) })
    {
        ASSERT_TRUE (knob.keyPressed (juce::KeyPress (typed, {}, typed)));
        auto* field = valueBox (knob)->getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), juce::String::charToString (typed));
        field->insertTextAtCaret (rest);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        runMessages();
        EXPECT_EQ (w.plain ("thrack"), value);
        EXPECT_TRUE (knob.hasKeyboardFocus (false));
    }
    // The arrow keys still step the knob; Escape lets go of the keys.
    EXPECT_TRUE (knob.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (w.plain ("thrack"), -19.0f);
    EXPECT_TRUE (knob.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
}

TEST (KnobHands, TheFocusedKnobShowsARingInTheAccentInBothThemes)
{
    for (const bool dark : { false, true })
    {
        EditorWindow w;
        w.processor.parameters.state.setProperty ("darkMode", dark, nullptr);
        w.tickAll();
        w.editor->addToDesktop (0);
        w.editor->setVisible (true);
        const auto pal = dark ? FamilyPalette::darkSet() : FamilyPalette::light();
        for (juce::Slider* knob : { &knobFor (w, "amount"), &knobFor (w, "inGain") })
        {
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + knob->getTooltip().substring (0, 12));
            const auto layout = knob->getLookAndFeel().getSliderLayout (*knob).sliderBounds;
            // The ring's left end: level with the dial's centre, 7.5 pixels outside its arc (or
            // inside the knob's edge, for a small one).
            const float wd = (float) layout.getWidth() - 12.0f, hd = (float) layout.getHeight() - 12.0f;
            const float radius = juce::jmin (wd, hd) * 0.5f - 2.0f;
            const float ring = juce::jmin (radius + 7.5f, (float) juce::jmin (layout.getWidth(), layout.getHeight()) * 0.5f - 1.0f);
            const int x = juce::roundToInt (((float) layout.getX() + 6.0f + wd * 0.5f - ring) * 4.0f);
            const int y = juce::roundToInt (((float) layout.getY() + 6.0f + hd * 0.5f) * 4.0f);

            // Given the keys by the window (as when it gets the keyboard back from the host):
            // nobody chose the knob, no ring.
            knob->grabKeyboardFocus();
            ASSERT_TRUE (knob->hasKeyboardFocus (false));
            const auto before = uitest::render (*knob, 4.0f);
            // Reached with Tab, from the Thrack knob (Amount before it, In after it).
            w.content().thrackSlider.grabKeyboardFocus();
            w.content().thrackSlider.moveKeyboardFocusToSibling (knob != &knobFor (w, "amount"));
            ASSERT_TRUE (knob->hasKeyboardFocus (false));
            const auto after = uitest::render (*knob, 4.0f);
            EXPECT_TRUE (uitest::pixelNear (after, x, y, pal.accent.withAlpha ((juce::uint8) FamilyLookAndFeel::focusRingAlpha), 8));
            EXPECT_FALSE (uitest::pixelNear (before, x, y, pal.accent.withAlpha ((juce::uint8) FamilyLookAndFeel::focusRingAlpha), 60));
            uitest::writePng (after, juce::String ("focus-ring-") + (dark ? "dark-" : "light-") + juce::String (knob == &knobFor (w, "amount") ? "amount" : "in"));
            juce::Component::unfocusAllComponents();
        }
    }
}

TEST (ValueBoxEditField, TypedTextSitsInTheMiddleOfTheFieldsHeightAtEveryScale)
{
    EditorWindow w;
    for (const char* id : { "amount", "inGain" })
        for (const float scale : { 0.7f, 1.0f, 1.43f, 2.5f })
        {
            SCOPED_TRACE (juce::String (id) + " at " + juce::String (scale));
            auto& knob = knobFor (w, id);
            auto* box = valueBox (knob);
            box->showEditor();
            auto* field = box->getCurrentTextEditor();
            ASSERT_NE (field, nullptr);
            field->setText ("888", false);
            field->setHighlightedRegion ({}); // no selection colour behind the text

            // The rows of the field that hold text: darker (light theme) than the field's colour.
            const auto picture = uitest::render (*box, scale);
            const auto track = FamilyPalette::light().track;
            int top = -1, bottom = -1;
            for (int y = 0; y < picture.getHeight(); ++y)
                for (int x = picture.getWidth() / 3; x < picture.getWidth() * 2 / 3; ++x)
                    if (uitest::channelDistance (picture.getPixelAt (x, y), track) > 60 && picture.getPixelAt (x, y).getBrightness() < 0.6f)
                    {
                        top = top < 0 ? y : top;
                        bottom = y;
                    }
            ASSERT_GE (top, 0);
            const float textMiddle = (float) (top + bottom + 1) * 0.5f, boxMiddle = (float) picture.getHeight() * 0.5f;
            // Digits sit on the baseline, a little higher than the line's middle.
            EXPECT_NEAR (textMiddle, boxMiddle, 1.5f * scale + 0.5f) << "text rows " << top << " to " << bottom << " of " << picture.getHeight();
            if (scale == 2.5f)
                uitest::writePng (picture, juce::String ("typed-text-") + id);
            box->hideEditor (true);
        }
}

TEST (HelpTooltipPlacement, BelowOrAboveWhicheverFitsBesideWhenNeitherNeverOverTheControl)
{
    using W = family::HelpTooltipWindow;
    const juce::Rectangle<int> room (0, 0, 580, 290);
    const juce::Point<int> tip (200, 30);
    struct Case
    {
        juce::Rectangle<int> control;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        { { 278, 92, 118, 160 }, { 237, 256 } },      // a knob: below it, value box included
        { { 278, 40, 118, 240 }, { 237, 6 } },         // no room below: above
        { { 40, 118, 208, 40 }, { 44, 162 } },         // the mode switch: below
        { { 494, 20, 28, 28 }, { 380, 52 } },          // near the right edge: below, moved in
        { { -60, 296, 56, 60 }, { 0, 260 } },          // the strip's In knob, below the room: above
        { { -64, 0, 64, 290 }, { 4, 130 } },           // a meter as tall as the room: beside it
        { { 0, 0, 580, 290 }, { 190, 260 } },          // no room anywhere: inside, at least
    };
    for (const auto& c : cases)
    {
        const auto at = W::placeBeside (c.control, tip, room);
        EXPECT_EQ (at, c.expected) << c.control.toString();
        const juce::Rectangle<int> placed (at.x, at.y, tip.x, tip.y);
        EXPECT_TRUE (room.contains (placed)) << c.control.toString();
        if (c.control != room)
        {
            EXPECT_FALSE (placed.intersects (c.control)) << c.control.toString() << " -> " << placed.toString();
        }
    }
}

TEST (HelpTooltipPlacement, ARealTipLandsBesideItsControlAtEveryScale)
{
    EditorWindow w;
    w.editor->addToDesktop (0);
    w.editor->setVisible (true);
    family::setHelpClock (nullptr);
    family::setHelpOn (true);
    auto& c = w.content();
    auto& tips = c.tips;
    // The framework shows tips to the application in front only: the window takes the keys.
    c.amountSlider.grabKeyboardFocus();
    ASSERT_TRUE (juce::Process::isForegroundProcess());
    for (const float scale : { 0.7f, 1.0f, 2.5f })
    {
        w.editor->setScale (scale);
        for (juce::Component* control : { (juce::Component*) &c.modeSwitch, (juce::Component*) &c.thrackSlider,
                                          (juce::Component*) &w.editor->getStrip()->getInSlider(), (juce::Component*) &c.deltaControl })
        {
            (void) tips.getTipFor (*control);
            ASSERT_EQ (tips.getTipOwner(), control);
            // Shown as the framework shows it: at the mouse, over the control's middle.
            const auto mouse = control->localPointToGlobal (control->getLocalBounds().getCentre());
            tips.displayTip (mouse, "A tip of some length, as the help texts are.");
            const auto area = c.getLocalArea (control, control->getLocalBounds());
            EXPECT_FALSE (tips.getBounds().intersects (area)) << scale << ": tip " << tips.getBounds().toString() << ", control " << area.toString();
            EXPECT_TRUE (c.getLocalBounds().contains (tips.getBounds())) << scale << ": " << tips.getBounds().toString();
            // Next to it: within a few pixels above or below (or beside) the control.
            const int gap = juce::jmin (std::abs (tips.getY() - area.getBottom()), std::abs (area.getY() - tips.getBottom()),
                                        std::abs (tips.getX() - area.getRight()));
            EXPECT_LE (gap, family::HelpTooltipWindow::tipGap + 6) << scale << ": tip " << tips.getBounds().toString() << ", control " << area.toString();
            tips.hideTip();
        }
    }
}

TEST (ScalingEditor, TheScaleMenuOffersTheUsualScalesOnTheBackgroundAndTheCorner)
{
    EditorWindow w;
    auto& e = *w.editor;
    auto& c = w.content();
    const auto menu = e.scaleMenu();
    juce::StringArray texts;
    juce::PopupMenu::MenuItemIterator items (menu);
    juce::String ticked;
    while (items.next())
    {
        texts.add (items.getItem().text);
        if (items.getItem().isTicked)
            ticked = items.getItem().text;
    }
    EXPECT_EQ (texts.joinIntoString (","), "70 %,85 %,100 %,125 %,150 %,200 %,250 %");
    EXPECT_EQ (ticked, "100 %");

    // Where a right-click opens it: the corner and the backgrounds, not a control.
    ASSERT_NE (e.resizableCorner, nullptr);
    for (juce::Component* yes : { (juce::Component*) &e, &e.getHolder(), (juce::Component*) &c, (juce::Component*) e.getStrip(),
                                  (juce::Component*) e.resizableCorner.get() })
        EXPECT_TRUE (e.opensScaleMenu (*yes)) << yes->getName();
    for (juce::Component* no : { (juce::Component*) &c.amountSlider, (juce::Component*) &c.airButton, (juce::Component*) &c.modeSwitch,
                                 (juce::Component*) e.getInputMeter(), (juce::Component*) &e.getStrip()->getBypassButton() })
        EXPECT_FALSE (e.opensScaleMenu (*no)) << no->getName();

    // A choice asks for the window size of that scale, smaller as well as larger.
    for (const auto& [scale, width, height] : { std::tuple (2.5, 1770, 920), std::tuple (0.7, 496, 258), std::tuple (0.85, 602, 313) })
    {
        e.setScale (scale);
        EXPECT_EQ (e.getWidth(), width);
        EXPECT_EQ (e.getHeight(), height);
    }
}

// The framework closes a menu as soon as it opens while the window has not the keyboard (as when a
// host's window that embeds the editor has it): the editor takes it while its menu is open.
TEST (ScalingEditor, TheScaleMenuHasTheKeyboardWhileItIsOpen)
{
    EditorWindow w;
    auto& e = *w.editor;
    e.addToDesktop (0);
    e.setVisible (true);
    juce::Component::unfocusAllComponents();
    e.showScaleMenu();
    EXPECT_TRUE (juce::Process::isForegroundProcess());
    EXPECT_TRUE (e.hasKeyboardFocus (true));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // the menu's end arrives as a message: dispatched until it has (at most 1000 turns of the loop)
    for (int i = 0; i < 1000 && e.getWantsKeyboardFocus(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_FALSE (e.getWantsKeyboardFocus()) << "the editor itself takes no focus once the menu is gone";
}

TEST (ScalingEditor, AWindowOfAnotherShapeShowsTheWholeEditorCentredOnTheBackground)
{
    for (const bool dark : { false, true })
    {
        EditorWindow w;
        w.processor.parameters.state.setProperty ("darkMode", dark, nullptr);
        w.tickAll();
        const auto pal = dark ? FamilyPalette::darkSet() : FamilyPalette::light();
        auto& e = *w.editor;
        const auto normal = (e.setSize (708, 368), w.picture());

        struct Shape
        {
            int width, height;
            juce::Rectangle<int> shown; // where the whole editor is drawn
        };
        const Shape shapes[] = { { 1600, 552, { 269, 0, 1062, 552 } }, // wider: bands left and right
                                 { 708, 700, { 0, 166, 708, 368 } },   // taller: bands above and below
                                 { 1920, 1100, { 0, 51, 1920, 998 } } };  // maximised on a large screen (past 250 %)
        for (const auto& s : shapes)
        {
            SCOPED_TRACE (juce::String (s.width) + " x " + juce::String (s.height) + (dark ? " dark" : " light"));
            e.setSize (s.width, s.height);
            const auto shown = e.getLocalArea (&e.getHolder(), e.getHolder().getLocalBounds().toFloat());
            EXPECT_NEAR (shown.getX(), (float) s.shown.getX(), 1.0f);
            EXPECT_NEAR (shown.getY(), (float) s.shown.getY(), 1.0f);
            EXPECT_NEAR (shown.getWidth(), (float) s.shown.getWidth(), 1.5f);
            EXPECT_NEAR (shown.getHeight(), (float) s.shown.getHeight(), 1.5f);

            const auto picture = w.picture();
            // The bands: the background colour, never black.
            const juce::Point<int> bands[] = { { 2, 2 }, { s.width - 3, 2 }, { 2, s.height - 3 } }; // the corner's grip aside
            for (const auto p : bands)
                if (! s.shown.contains (p))
                {
                    EXPECT_TRUE (uitest::pixelNear (picture, p.x, p.y, pal.background, 2)) << p.toString();
                }
            // The corners of the editor itself are all there: its strip's bottom right, the title's top left.
            const float f = shown.getWidth() / 708.0f;
            const auto at = [&] (float x, float y) { return picture.getPixelAt (juce::roundToInt (shown.getX() + x * f), juce::roundToInt (shown.getY() + y * f)); };
            EXPECT_LE (uitest::channelDistance (at (600.0f, 350.0f), normal.getPixelAt (600, 350)), 12);
            EXPECT_LE (uitest::channelDistance (at (80.0f, 10.0f), normal.getPixelAt (80, 10)), 12);
            uitest::writePng (picture, juce::String ("other-shape-") + juce::String (s.width) + "x" + juce::String (s.height) + (dark ? "-dark" : "-light"));
        }
    }
}

TEST (ValueBoxKeys, AnOpenBoxKeepsTheKeysWhenTheWindowGetsTheKeyboardBackFromTheHost)
{
    EditorWindow w;
    w.editor->addToDesktop (0);
    w.editor->setVisible (true);
    auto* peer = w.editor->getPeer();
    ASSERT_NE (peer, nullptr);
    auto& amount = w.content().amountSlider;
    auto& thrack = w.content().thrackSlider;

    // The Amount knob has the keys; the host takes the keyboard (a click on its window); then a
    // click on the Thrack knob's box opens it, and the window gets the keyboard back, which the
    // framework hands to the knob that had it before.
    amount.grabKeyboardFocus();
    ASSERT_TRUE (amount.hasKeyboardFocus (false));
    peer->handleFocusLoss();
    valueBox (thrack)->showEditor();
    auto* field = valueBox (thrack)->getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    peer->handleFocusGain();
    runMessages();

    // The box has the keys: what is typed goes into it, Return commits it.
    ASSERT_TRUE (valueBox (thrack)->isBeingEdited());
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_FALSE (amount.hasKeyboardFocus (false));
    field->setText ("sustain 30", true);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    runMessages();
    EXPECT_FALSE (valueBox (thrack)->isBeingEdited());
    EXPECT_EQ (w.plain ("thrack"), -30.0f);

    // The host taking the keyboard while a box is open closes it with what was typed.
    valueBox (thrack)->showEditor();
    valueBox (thrack)->getCurrentTextEditor()->setText ("attack 12", true);
    peer->handleFocusLoss();
    runMessages();
    EXPECT_FALSE (valueBox (thrack)->isBeingEdited());
    EXPECT_EQ (w.plain ("thrack"), 12.0f);
}
