// The editor as a musician uses it: typing into the value boxes, the edit field's colours, the
// Thrack knob's side labels beside its thumb, and every text fitting its room at every size.

#include "EditorFixture.h"

#include "family/ExactlyEqual.h"
#include "family/TypedValue.h"

using uitest::EditorWindow;
using uitest::knobFor;
using uitest::valueBox;

namespace
{
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));



// Types into a knob's value box as a person does: a click opens the edit field, the text replaces
// what it shows, Return commits it.
void typeInto (juce::Slider& knob, const juce::String& text)
{
    auto* box = valueBox (knob);
    ASSERT_NE (box, nullptr);
    box->showEditor();
    auto* field = box->getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    field->setText (text, true);
    field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    for (int i = 0; i < 200 && box->isBeingEdited(); ++i) // Return reaches the box as a message
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    ASSERT_FALSE (box->isBeingEdited()) << "Return did not close the edit field";
}
} // namespace

TEST (TypedValues, EachBoxTakesWhatItShowsAndWhatAPersonTypesAndATypoChangesNothing)
{
    struct Case
    {
        const char* id;
        float start;
        juce::String typed;
        float expected;
    };
    const Case cases[] = {
        // Thrack: its own words, plain numbers, any case and spacing; out of range is limited.
        { "thrack", 50, "sustain 20", -20 },  { "thrack", 50, "  SUSTAIN   20 ", -20 }, { "thrack", 50, "sustain20", -20 },
        { "thrack", 50, "attack 35", 35 },    { "thrack", -50, "Attack 35", 35 },       { "thrack", 50, "off", 0 },
        { "thrack", 50, "OFF", 0 },           { "thrack", 50, "0", 0 },                 { "thrack", 50, "-20", -20 },
        { "thrack", -50, "+35", 35 },         { "thrack", 50, minus + "20", -20 },      { "thrack", 50, "s 20", -20 },
        { "thrack", -50, "att 35", 35 },      { "thrack", 50, "35 %", 35 },             { "thrack", 50, "12.6", 13 },
        { "thrack", 50, "attack 150", 100 },  { "thrack", 50, "-250", -100 },
        // ... and what it cannot read leaves it where it was.
        { "thrack", 50, "abc", 50 },          { "thrack", -30, "", -30 },               { "thrack", 50, "attack -20", 50 },
        { "thrack", 50, "sustain", 50 },      { "thrack", 50, "off 20", 50 },           { "thrack", 50, "20 dB", 50 },
        { "thrack", 50, "1.2.3", 50 },        { "thrack", 50, "-", 50 },                { "thrack", 50, "loud 20", 50 },
        // Amount.
        { "amount", 50, "35 %", 35 },         { "amount", 50, "35%", 35 },              { "amount", 50, "35", 35 },
        { "amount", 50, "off", 0 },           { "amount", 50, "Off", 0 },               { "amount", 50, "+35", 35 },
        { "amount", 50, "150 %", 100 },       { "amount", 50, "-5", 0 },                { "amount", 50, "42.6", 43 },
        { "amount", 50, "abc", 50 },          { "amount", 50, "35 dB", 50 },            { "amount", 50, "attack 35", 50 },
        // In and Out, with the Unicode minus their readout writes and a decimal comma.
        { "inGain", -3.5f, minus + "6 dB", -6 }, { "inGain", -3.5f, "-6 dB", -6 },    { "inGain", -3.5f, "-6", -6 },
        { "inGain", -3.5f, "+3 dB", 3 },         { "inGain", -3.5f, "+3dB", 3 },      { "inGain", -3.5f, "3 DB", 3 },
        { "inGain", -3.5f, "12.34", 12.3f },     { "inGain", -3.5f, "-6,5 dB", -6.5f }, { "inGain", -3.5f, "40 dB", 24 },
        { "inGain", -3.5f, "loud", -3.5f },      { "inGain", -3.5f, "6 %", -3.5f },   { "inGain", -3.5f, "", -3.5f },
        { "outGain", 2, minus + "6 dB", -6 },    { "outGain", 2, "+3 dB", 3 },        { "outGain", 2, "-30", -24 },
        { "outGain", 2, "off", 2 },
    };

    EditorWindow w;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " from " + juce::String (c.start) + ", typed \"" + c.typed + "\"");
        w.setPlain (c.id, c.start);
        auto& knob = knobFor (w, c.id);
        ASSERT_FLOAT_EQ ((float) knob.getValue(), c.start);

        typeInto (knob, c.typed);
        if (family::exactlyEqual (c.expected, c.start))
            EXPECT_EQ (w.plain (c.id), c.start); // exactly as it was
        else
            EXPECT_NEAR (w.plain (c.id), c.expected, 1.0e-4f);
        EXPECT_NEAR (knob.getValue(), (double) w.plain (c.id), 1.0e-6);
        // The box shows the value again, written its own way.
        EXPECT_EQ (valueBox (knob)->getText(), knob.getTextFromValue (knob.getValue()));
    }
}

TEST (TypedValues, EveryTextABoxShowsReadsBackAsItsValue)
{
    EditorWindow w;
    const struct
    {
        const char* id;
        double from, to, step;
    } knobs[] = { { "thrack", -100, 100, 1 }, { "amount", 0, 100, 1 }, { "inGain", -24, 24, 0.1 }, { "outGain", -24, 24, 0.1 } };
    for (const auto& k : knobs)
    {
        auto& knob = knobFor (w, k.id);
        for (double v = k.from; v <= k.to + 1.0e-9; v += k.step)
        {
            const auto shown = knob.getTextFromValue (v);
            ASSERT_NEAR (knob.snapValue (knob.getValueFromText (shown), juce::Slider::notDragging), v, 1.0e-6) << k.id << " \"" << shown << "\"";
        }
    }
    // "off" is how both content knobs show 0, typed back from anywhere.
    EXPECT_EQ (w.content().amountSlider.getTextFromValue (0.0), "off");
    EXPECT_EQ (w.content().thrackSlider.getTextFromValue (0.0), "off");
}

TEST (TypedValues, AHostTypingIntoTheParameterGetsTheSameReading)
{
    EditorWindow w;
    auto* thrack = w.processor.parameters.getParameter ("thrack");
    auto* inGain = w.processor.parameters.getParameter ("inGain");
    w.setPlain ("thrack", 40.0f);
    w.setPlain ("inGain", -3.5f);

    EXPECT_FLOAT_EQ (thrack->convertFrom0to1 (thrack->getValueForText ("sustain 20")), -20.0f);
    EXPECT_FLOAT_EQ (thrack->convertFrom0to1 (thrack->getValueForText ("attack 500")), 100.0f);
    EXPECT_FLOAT_EQ (thrack->convertFrom0to1 (thrack->getValueForText ("typo")), 40.0f);
    EXPECT_FLOAT_EQ (inGain->convertFrom0to1 (inGain->getValueForText (minus + "6 dB")), -6.0f);
    EXPECT_FLOAT_EQ (inGain->convertFrom0to1 (inGain->getValueForText ("12.34")), 12.3f);
    EXPECT_FLOAT_EQ (inGain->convertFrom0to1 (inGain->getValueForText ("n/a")), -3.5f);
    // What the host itself shows reads back too.
    EXPECT_FLOAT_EQ (inGain->convertFrom0to1 (inGain->getValueForText (inGain->getCurrentValueAsText())), -3.5f);
}

TEST (ValueBoxEditField, DrawnInThePaletteInBothThemesForAllFourBoxes)
{
    for (const bool dark : { false, true })
    {
        EditorWindow w;
        w.processor.parameters.state.setProperty ("darkMode", dark, nullptr);
        w.tickAll();
        const auto pal = dark ? FamilyPalette::darkSet() : FamilyPalette::light();

        for (const char* id : { "amount", "thrack", "inGain", "outGain" })
        {
            SCOPED_TRACE (juce::String (id) + (dark ? " dark" : " light"));
            auto& knob = knobFor (w, id);
            auto* box = valueBox (knob);
            ASSERT_NE (box, nullptr);
            box->showEditor();
            auto* field = box->getCurrentTextEditor();
            ASSERT_NE (field, nullptr);

            EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId), pal.track);
            EXPECT_EQ (field->findColour (juce::TextEditor::textColourId), pal.text);
            EXPECT_EQ (field->findColour (juce::TextEditor::highlightColourId), pal.accent.withAlpha ((juce::uint8) 0x4c));
            EXPECT_EQ (field->findColour (juce::CaretComponent::caretColourId), pal.accent);
            EXPECT_EQ (field->findColour (juce::TextEditor::focusedOutlineColourId).withAlpha ((juce::uint8) 0xff), pal.accent);

            // Pixels: the field's two ends, clear of the centred text and of its frame, are the track
            // colour, not the framework's black.
            const auto picture = uitest::render (knob, 2.0f);
            const auto b = box->getBounds();
            for (const int x : { b.getX() + 4, b.getRight() - 5 })
                EXPECT_TRUE (uitest::pixelNear (picture, 2 * x, 2 * b.getCentreY(), pal.track, 3)) << "x " << x;
            EXPECT_EQ (field->getJustificationType().getOnlyHorizontalFlags(), juce::Justification::horizontallyCentred);
            uitest::writePng (picture, juce::String ("edit-field-") + id + (dark ? "-dark" : "-light"));

            box->hideEditor (true);
        }
    }
}

TEST (ThrackSideLabels, TheThumbNeverCoversSustainOrAttackAndTheyStayAboveTheValueBox)
{
    EditorWindow w;
    auto& c = w.content();
    auto& knob = c.thrackSlider;
    const auto layout = knob.getLookAndFeel().getSliderLayout (knob);
    const auto angles = knob.getRotaryParameters();
    const auto origin = knob.getPosition().toFloat();
    const auto sustain = c.sideLabelRoom (false).textBounds(), attack = c.sideLabelRoom (true).textBounds();
    ASSERT_FALSE (sustain.isEmpty() || attack.isEmpty());

    float closest = 1000.0f;
    for (int v = -100; v <= 100; ++v)
    {
        const auto pos = (float) knob.valueToProportionOfLength (v);
        const auto centre = FamilyLookAndFeel::rotaryThumbCentre (layout.sliderBounds, pos, angles.startAngleRadians, angles.endAngleRadians) + origin;
        // The thumb with half a pixel of antialiased edge.
        const auto thumb = juce::Rectangle<float> (FamilyLookAndFeel::rotaryThumbDiameter, FamilyLookAndFeel::rotaryThumbDiameter)
                               .withCentre (centre)
                               .expanded (0.5f);
        EXPECT_FALSE (thumb.intersects (sustain)) << "thrack " << v << ": thumb " << thumb.toString() << ", SUSTAIN " << sustain.toString();
        EXPECT_FALSE (thumb.intersects (attack)) << "thrack " << v << ": thumb " << thumb.toString() << ", ATTACK " << attack.toString();
        if (thumb.getX() < sustain.getRight() && thumb.getRight() > sustain.getX())
            closest = juce::jmin (closest, sustain.getY() - thumb.getBottom());
    }
    // Moved no further than it takes: at the ends of the travel the thumb comes within a pixel.
    EXPECT_LT (closest, 1.0f);

    const float valueBoxTop = origin.y + (float) layout.textBoxBounds.getY();
    EXPECT_LE (sustain.getBottom(), valueBoxTop);
    EXPECT_LE (attack.getBottom(), valueBoxTop);
}

TEST (TextRooms, NoTextOfTheWindowIsShortenedAtAnyScaleWithRoomToSpare)
{
    EditorWindow w;
    auto& c = w.content();
    auto& strip = *w.editor->getStrip();

    // Every text with the room it is drawn in: the content's, the meters' and the readout's own
    // rooms; the buttons' words in the rooms the look gives them; and every value a value box can
    // show, in the box's text area and font.
    std::vector<family::TextRoom> rooms = c.textRooms();
    for (auto* meter : { w.editor->getInputMeter(), w.editor->getOutputMeter() })
        for (const auto& room : meter->textRooms())
            rooms.push_back (room);
    for (const float db : { -24.0f, -23.96f, 24.0f, 0.0f })
        rooms.push_back (strip.readoutRoom (db));

    const auto buttonRoom = [] (const juce::Button& b, float inset) {
        return family::TextRoom { b.getButtonText(), familyFont (13.0f, false), b.getLocalBounds().toFloat().reduced (inset) };
    };
    rooms.push_back (buttonRoom (c.airButton, 0.0f));
    rooms.push_back (buttonRoom (strip.getMatchButton(), 1.0f));
    rooms.push_back (buttonRoom (strip.getBypassButton(), 1.0f));
    rooms.push_back ({ "DELTA", familyFont (11.5f, false), { 0.0f, 3.0f, 62.0f, 22.0f } });
    const float segment = ((float) c.modeSwitch.getWidth() - 2.0f - 6.0f * 4.0f) / 5.0f;
    for (const auto& label : c.modeSwitch.labels)
        rooms.push_back ({ label, familyFont (12.0f, false), { 0.0f, 0.0f, segment, 38.0f } });

    const struct
    {
        const char* id;
        double from, to, step;
    } knobs[] = { { "thrack", -100, 100, 1 }, { "amount", 0, 100, 1 }, { "inGain", -24, 24, 0.1 }, { "outGain", -24, 24, 0.1 } };
    for (const auto& k : knobs)
    {
        auto& knob = knobFor (w, k.id);
        auto* box = valueBox (knob);
        ASSERT_NE (box, nullptr);
        const auto area = box->getLookAndFeel().getLabelBorderSize (*box).subtractedFrom (box->getLocalBounds()).toFloat();
        const auto font = box->getLookAndFeel().getLabelFont (*box);
        family::TextRoom widest { {}, font, area };
        for (double v = k.from; v <= k.to + 1.0e-9; v += k.step)
        {
            const auto text = knob.getTextFromValue (v);
            if (family::textWidth (font, text) > family::textWidth (font, widest.text))
                widest.text = text;
        }
        rooms.push_back (widest);
    }

    // 4 % more than this framework measures, for one that measures a little wider.
    constexpr float margin = 0.04f;
    std::vector<float> scales { 1.17f, 1.43f };
    for (float s = 0.7f; s < 2.5001f; s += 0.05f)
        scales.push_back (s);
    for (const float s : scales)
        for (const auto& room : rooms)
            EXPECT_TRUE (room.fits (margin, s)) << "\"" << room.text << "\" in " << room.area.toString() << " at " << s << ": "
                                                << family::textWidth (room.font, room.text) << " wide";
}

TEST (StripTopLine, WholeUnderTheMetersAsBesideThemAtInBetweenScalesAlsoAfterAMeterRepaints)
{
    EditorWindow w;
    for (const float scale : { 0.7f, 1.0f, 1.17f, 1.43f, 2.0f, 2.5f })
    {
        w.editor->setSize (juce::roundToInt (708.0f * scale), juce::roundToInt (368.0f * scale));
        const float f = (float) w.editor->getWidth() / 708.0f;
        const auto full = w.picture();

        // A meter repainting itself whole (a theme change, a click on its number), as the window
        // does it: the smallest run of whole pixels that holds the meter, the rest left as it was.
        auto afterRepaint = full.createCopy();
        for (auto* meter : { w.editor->getInputMeter(), w.editor->getOutputMeter() })
        {
            juce::Graphics g (afterRepaint);
            g.reduceClipRegion (w.editor->getLocalArea (meter, meter->getLocalBounds().toFloat()).getSmallestIntegerContainer());
            w.editor->paintEntireComponent (g, true);
        }

        // The rows around the strip's top edge, under each meter and under the content beside them.
        const int top = (int) std::floor (290.0f * f);
        const int beside = juce::roundToInt (300.0f * f);
        for (const juce::Image* picture : { &full, (const juce::Image*) &afterRepaint })
            for (const float meterX : { 20.0f, 40.0f, 668.0f, 690.0f })
                for (int y = top - 2; y <= top + 3; ++y)
                {
                    const int x = juce::roundToInt (meterX * f);
                    EXPECT_LE (uitest::channelDistance (picture->getPixelAt (x, y), picture->getPixelAt (beside, y)), 1)
                        << "scale " << scale << (picture == &full ? ", whole window" : ", after the meters repainted") << ": row " << y
                        << " at x " << x << " is " << picture->getPixelAt (x, y).toDisplayString (true) << ", beside it "
                        << picture->getPixelAt (beside, y).toDisplayString (true);
                }
        if (family::exactlyEqual (scale, 1.43f))
            uitest::writePng (afterRepaint, "strip-top-line-143");
    }
}
