#include "plugin/PluginEditor.h"

#include "plugin/PluginProcessor.h"

#include "family/ExactlyEqual.h"
#include "family/TypedValue.h"

#include <cmath>

namespace
{
// Many positions in resized() and paint() are fixed pixels, so a change of this size needs both
// looked over.
constexpr int contentWidth = 580, contentHeight = 290;

// Nearest integer, halves to the even neighbour (49.5 and 50.5 both give 50), whatever the
// floating-point rounding mode of the calling thread.
long long roundHalfEven (double v)
{
    // floor() keeps the rest in 0 .. 1 for negative values too: -2.5 gives down = -3 and rest =
    // 0.5, and the odd -3 goes up to -2, while -3.5 stays at -4. The remainder is compared with 0
    // because it is -1 for negative odd numbers.
    const double down = std::floor (v);
    const double rest = v - down;
    auto n = (long long) down;
    if (rest > 0.5 || (family::exactlyEqual (rest, 0.5) && (n % 2) != 0))
        ++n;
    return n;
}

void setUpKnob (family::Knob& knob, std::function<juce::String (double)> text, const juce::String& tip)
{
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 18);
    knob.setWheelStep (1.0); // one Thrack unit, one per cent of Amount
    knob.setDoubleClickReturnValue (true, 0.0); // Alt-click does the same (the slider's default modifier)
    knob.textFromValueFunction = std::move (text);
    knob.setTooltip (tip);
    knob.updateText();
}

// The logo's leaf and midrib colours, light and dark.
constexpr juce::uint32 leafFill[] = { 0xff6e9f57, 0xff8fbd73 };
constexpr juce::uint32 midribColour[] = { 0xff4f7a3c, 0xff6a9a52 };
} // namespace

ThrackAudioProcessorEditor::ThrackAudioProcessorEditor (ThrackAudioProcessor& p)
    : processor (p),
      deltaControl (p.parameters),
      tips (this),
      modeSwitch (p.parameters, "mode", { "1", "2", "3", "4", "5" }),
      amountAttachment (p.parameters, "amount", amountSlider),
      thrackAttachment (p.parameters, "thrack", thrackSlider)
{
    setLookAndFeel (&look);

    setUpKnob (amountSlider, amountText, "More is more. At 0 the sound is not touched.");
    addAndMakeVisible (amountSlider);
    setUpKnob (thrackSlider, thrackText, "Turn it either way and listen. In the middle the sound is not touched.");
    addAndMakeVisible (thrackSlider);
    // Typed text: what the boxes show or a plain number; a typo leaves the knob where it was.
    family::readTypedTextThrough (amountSlider, p.parameters.getParameter ("amount"));
    family::readTypedTextThrough (thrackSlider, p.parameters.getParameter ("thrack"));

    modeSwitch.boxed = true;
    modeSwitch.repaint();
    modeSwitch.setTooltip ("Five modes. Try them all.");
    addAndMakeVisible (modeSwitch);

    airButton.setClickingTogglesState (true);
    airButton.setWantsKeyboardFocus (false);
    airButton.setTooltip ("Press it and listen.");
    airAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.parameters, "air", airButton);
    // Air off is drawn quiet (outlined), Air on filled; automation changes it without a click.
    airButton.onStateChange = [this] {
        const bool on = airButton.getToggleState();
        const bool quiet = airButton.getProperties().getWithDefault ("quiet", false);
        if (quiet == on)
        {
            airButton.getProperties().set ("quiet", ! on);
            airButton.repaint();
        }
    };
    airButton.getProperties().set ("quiet", ! airButton.getToggleState());
    addAndMakeVisible (airButton);

    themeButton.onClick = [this] { processor.theme.toggle(); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);
    addAndMakeVisible (deltaControl);

    look.setDark (processor.theme.isDark());
    sendLookAndFeelChange();
    family::noKeysOnButtons (*this);

    setSize (contentWidth, contentHeight);
    startTimer (100);
}

ThrackAudioProcessorEditor::~ThrackAudioProcessorEditor()
{
    // No child may still point at `look` while the members go.
    setLookAndFeel (nullptr);
}

juce::String ThrackAudioProcessorEditor::amountText (double value)
{
    // Tested before rounding: 0.4 reads "off", 0.6 reads "1 %" and 62.5 reads "62 %".
    if (value < 0.5)
        return "off";
    return juce::String (roundHalfEven (value)) + " %";
}

juce::String ThrackAudioProcessorEditor::thrackText (double value)
{
    // Rounding comes before the test for zero, so -0.5 to 0.5 all read "off" and neither side ever
    // shows a 0. The word replaces the sign: -58 reads "sustain 58".
    const auto n = roundHalfEven (value);
    if (n == 0)
        return "off";
    return n > 0 ? "attack " + juce::String (n) : "sustain " + juce::String (-n);
}

void ThrackAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // Ends at w - 24, level with the body's right edge; the help button sits 6 px to its left.
    themeButton.setBounds (w - 52, 20, 28, 28);
    helpButton.setBounds (w - 86, 20, 28, 28);
    deltaControl.setBounds (176, 17, 62, 28);

    // The height leaves 58 px above and 24 px below: at 580 x 290 the body is 532 x 208.
    bodyArea = { 24, 58, w - 48, h - 82 };
    modeArea = { 24, 58, 240, h - 82 };
    // Spans 40 to 248, which is 16 px inside the mode area on both sides. At full size it covers y
    // = 118 to 158, and Air starts at 182.
    modeSwitch.setBounds (40, bodyArea.getHeight() / 2 + 14, 208, 40);
    airButton.setBounds (modeArea.getX() + modeArea.getWidth() / 2 - 50, modeArea.getY() + modeArea.getHeight() / 2 + 20, 100, 34);

    // The knobs share what the mode area leaves: (532 - 240) / 2 = 146 px each, so Amount spans
    // 264 to 410 and Thrack 410 to 556.
    const int column = (bodyArea.getWidth() - modeArea.getWidth()) / 2;
    // The 34 px on top clear the caption, which ends 28 px below the body's top edge. The limits
    // keep a small area from giving a negative size.
    const auto knobIn = [] (juce::Rectangle<int> area) {
        return juce::Rectangle<int> (area.getX() + 14, area.getY() + 34, juce::jmax (0, area.getWidth() - 28),
                                     juce::jmax (0, area.getHeight() - 48));
    };
    amountArea = { modeArea.getRight(), bodyArea.getY(), column, bodyArea.getHeight() };
    amountSlider.setBounds (knobIn (amountArea));
    thrackArea = { modeArea.getRight() + column, bodyArea.getY(), column, bodyArea.getHeight() };
    thrackSlider.setBounds (knobIn (thrackArea));
}

// Logo: an orange oval with a small leaf on top.
void ThrackAudioProcessorEditor::drawLogo (juce::Graphics& g, juce::Colour accent, bool dark)
{
    g.setColour (accent);
    g.fillEllipse (30.0f, 23.92727f, 15.70909f, 20.07273f);
    juce::Path leaf;
    leaf.startNewSubPath (37.85455f, 24.14545f);
    leaf.cubicTo (37.85455f, 21.30909f, 40.47273f, 20.0f, 43.30909f, 20.43636f);
    leaf.cubicTo (42.87273f, 23.27273f, 40.47273f, 24.8f, 37.85455f, 24.14545f);
    leaf.closeSubPath();
    g.setColour (juce::Colour (leafFill[dark ? 1 : 0]));
    g.fillPath (leaf);
    g.setColour (juce::Colour (midribColour[dark ? 1 : 0]));
    g.drawLine (37.85455f, 24.14545f, 37.41818f, 21.74545f, 1.0f);
}

void ThrackAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& pal = look.palette();
    const int dark = look.isDark() ? 1 : 0;
    const int h = getHeight();

    g.setGradientFill (juce::ColourGradient (pal.background, 0.0f, 0.0f, pal.panel, 0.0f, (float) h, false));
    g.fillAll();

    drawLogo (g, pal.accent, dark != 0);

    g.setColour (pal.text);
    titleRoom().draw (g);

    g.setColour (pal.textDim);
    makerRoom().draw (g);

    g.setColour (pal.surface.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle (bodyArea.toFloat(), 10.0f);
    g.setColour (pal.textDim.withAlpha ((juce::uint8) (dark != 0 ? 0x38 : 0x33)));
    g.drawRoundedRectangle ({ (float) bodyArea.getX() + 0.5f, (float) bodyArea.getY() + 0.5f,
                              (float) juce::jmax (0, bodyArea.getWidth() - 1), (float) juce::jmax (0, bodyArea.getHeight() - 1) },
                            10.0f, 1.0f);

    g.setColour (pal.textDim);
    for (int column = 0; column < 3; ++column)
        captionRoom (column).draw (g);

    // Which way the Thrack knob leans: left for sustain, right for attack.
    g.setColour (pal.textDim);
    sideLabelRoom (false).draw (g);
    sideLabelRoom (true).draw (g);

    g.setColour (pal.track);
    const auto separatorX = (float) modeArea.getRight();
    g.drawLine (separatorX, (float) (bodyArea.getY() + 20), separatorX, (float) (bodyArea.getBottom() - 20), 1.0f);
}

family::TextRoom ThrackAudioProcessorEditor::titleRoom() const
{
    return { "va tarnel", familyFont (21.0f, true).withExtraKerningFactor (0.1f), { 58.0f, 18.0f, 200.0f, 28.0f },
             juce::Justification::centredLeft };
}

family::TextRoom ThrackAudioProcessorEditor::makerRoom() const
{
    return { "velmora audio", familyFont (11.0f, true), juce::Rectangle<int> (getWidth() - 298, 22, 200, 20).toFloat(),
             juce::Justification::centredRight };
}

family::TextRoom ThrackAudioProcessorEditor::captionRoom (int column) const
{
    const auto& area = column == 0 ? modeArea : column == 1 ? amountArea : thrackArea;
    const char* const names[] = { "Mode", "Amount", "Thrack" };
    return family::captionRoom (names[juce::jlimit (0, 2, column)], { area.getX(), bodyArea.getY() + 14, area.getWidth(), 14 });
}

family::TextRoom ThrackAudioProcessorEditor::sideLabelRoom (bool attack) const
{
    // Just low enough that the knob's thumb stays clear of the words at either end of its travel,
    // where it comes lowest: a pixel higher and it would touch them.
    const auto knob = thrackSlider.getBounds();
    const int y = knob.getBottom() - 42;
    const auto font = familyFont (10.0f, false).withExtraKerningFactor (0.1f);
    if (attack)
        return { "ATTACK", font, juce::Rectangle<int> (knob.getRight() - 64, y, 70, 12).toFloat(), juce::Justification::centredRight };
    return { "SUSTAIN", font, juce::Rectangle<int> (knob.getX() - 6, y, 70, 12).toFloat(), juce::Justification::centredLeft };
}

std::vector<family::TextRoom> ThrackAudioProcessorEditor::textRooms() const
{
    return { titleRoom(), makerRoom(), captionRoom (0), captionRoom (1), captionRoom (2), sideLabelRoom (false), sideLabelRoom (true) };
}

void ThrackAudioProcessorEditor::timerCallback()
{
    // The theme switch and a restored "darkMode" only change the theme state; the content follows
    // it here, children included.
    const bool dark = processor.theme.isDark();
    if (dark == look.isDark())
        return;
    // The look must change first, because the children may fetch their colours again while the
    // message goes round.
    look.setDark (dark);
    sendLookAndFeelChange();
}
