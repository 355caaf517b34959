#include "family/IoStrip.h"

#include "family/IoStage.h"
#include "family/TypedValue.h"

#include <algorithm>
#include <cmath>

namespace family
{
namespace
{
const char* const inTooltip = "Input gain: turns the sound up or down before this plug-in hears it. Double-click to go back to where it starts.";
const char* const outTooltip = "Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.";
const char* const matchTooltip =
    "Gain match: keeps the output as loud as the sound that came in, so that when you change settings you hear what "
    "they do to the sound and not just a change in loudness. It makes up for In and for whatever the plug-in does. Out "
    "is yours to trim on top.";
const char* const bypassTooltip =
    "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other tracks). Your music "
    "software's own bypass button for this plug-in does the same.";

// The sum of the match group laid out in resized(): 80 button + 8 gap + 66 readout + 20 gap + 84
// bypass = 258. Change it together with the offsets there, or the group is no longer centred.
constexpr int matchGroupWidth = 258;
constexpr int bypassGroupWidth = 84;
constexpr int controlHeight = 28;

// Sizes can go negative in a very narrow slider: at width 6 the track comes to -10 + 8 = -2, drawn
// here as 0.
void fillRoundedClamped (juce::Graphics& g, float x, float y, float w, float h, float corner)
{
    g.fillRoundedRectangle (x, y, std::max (0.0f, w), std::max (0.0f, h), corner);
}
} // namespace

//==============================================================================
int StripLook::getSliderThumbRadius (juce::Slider&)
{
    // Half of the 16 px thumb that drawLinearSlider() paints; the two must change together.
    return 8;
}

void StripLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                  juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float) y + (float) height * 0.5f;
    const float left = (float) x + 8.0f;
    const float right = (float) (x + width) - 8.0f;

    // A range across 0 fills from where 0 really lies, which need not be the middle.
    float zeroX = left;
    // For a linear range of -24 to +12, 0 lies at 24/36 of the length: with left 8 and right 108,
    // zeroX is about 74.7. A range that does not cross 0 fills from the left end.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        zeroX = left + (right - left) * (float) slider.valueToProportionOfLength (0.0);

    g.setColour (pal.track);
    fillRoundedClamped (g, left - 4.0f, cy - 2.0f, right - left + 8.0f, 4.0f, 2.0f);

    g.setColour (pal.accent.withAlpha ((juce::uint8) (dark ? 0xCC : 0xB2)));
    // The smaller position and the absolute distance let the fill run to either side of zero.
    fillRoundedClamped (g, std::min (sliderPos, zeroX), cy - 2.0f, std::abs (sliderPos - zeroX), 4.0f, 2.0f);

    g.setColour (pal.textDim.withAlpha ((juce::uint8) 0x80));
    g.fillRect (juce::Rectangle<float> (zeroX - 0.5f, cy - 6.0f, 1.0f, 12.0f));

    juce::Path thumb;
    thumb.addEllipse (sliderPos - 8.0f, cy - 8.0f, 16.0f, 16.0f);
    // Drawn before the thumb so that it lies underneath; the cap of 0.6 keeps a strong palette
    // shadow within a valid alpha.
    juce::DropShadow (juce::Colours::black.withAlpha (std::min (0.18f * pal.shadowStrength, 0.6f)), 5, { 0, 1 })
        .drawForPath (g, thumb);
    g.setColour (pal.thumb);
    g.fillPath (thumb);

    g.setColour (pal.accent);
    g.fillEllipse (sliderPos - 3.0f, cy - 3.0f, 6.0f, 6.0f);
}

//==============================================================================
BypassToggle::BypassToggle() : juce::ToggleButton ("Bypass")
{
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip (bypassTooltip);
}

void BypassToggle::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto& pal = familyPalette (*this);
    const float w = std::max (0.0f, (float) getWidth() - 2.0f);
    const float h = std::max (0.0f, (float) getHeight() - 2.0f);
    // The 1 px margin holds the outer half of the 1.3 px outline, which would otherwise be clipped
    // at the component's edge.
    const juce::Rectangle<float> r (1.0f, 1.0f, w, h);
    const float corner = h * 0.5f;

    if (getToggleState())
    {
        g.setColour (pal.alert);
        g.fillRoundedRectangle (r, corner);
        g.setColour (pal.onAccent);
    }
    else
    {
        g.setColour (shouldDrawButtonAsHighlighted ? pal.textDim : pal.track);
        g.drawRoundedRectangle (r, corner, 1.3f);
        g.setColour (pal.text.withAlpha ((juce::uint8) 0xBF));
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText ("Bypass", r, juce::Justification::centred, true);
}

//==============================================================================
IoStrip::IoStrip (IoHost& h) : host (h)
{
    auto& state = host.ioState();
    inAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "inGain", inSlider);
    outAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, host.ioOutputId(), outSlider);

    setLookAndFeel (&look);
    look.setDark (host.ioDark());

    // After the attachments: these replace the double-click value an attachment sets.
    for (auto* knob : { &inSlider, &outSlider })
    {
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
        knob->setTextValueSuffix (" dB");
        knob->setNumDecimalPlacesToDisplay (1);
        knob->setDoubleClickReturnValue (true, 0.0);
        knob->setWheelStep (0.5); // dB per notch of the wheel
        addAndMakeVisible (*knob);
    }

    // Typed gains ("-6 dB", "−6", "+3 dB") read through the parameters; a typo changes nothing.
    readTypedTextThrough (inSlider, state.getParameter ("inGain"));
    readTypedTextThrough (outSlider, state.getParameter (host.ioOutputId()));

    if (auto* inGain = state.getParameter ("inGain"))
        inSlider.setDoubleClickReturnValue (true, (double) inGain->convertFrom0to1 (inGain->getDefaultValue()));

    inSlider.setTooltip (inTooltip);
    outSlider.setTooltip (outTooltip);

    if (host.ioHasMatch())
    {
        matchButton.setClickingTogglesState (true);
        matchButton.setWantsKeyboardFocus (false);
        matchButton.setMouseClickGrabsKeyboardFocus (false);
        matchButton.setTooltip (matchTooltip);
        addAndMakeVisible (matchButton);
        matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "gainMatch", matchButton);
    }

    bypassButton.setClickingTogglesState (true);
    bypassButton.setTooltip (bypassTooltip);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "bypass", bypassButton);

    sendLookAndFeelChange();
    startTimer (125);
}

IoStrip::~IoStrip()
{
    // No tick may arrive during teardown. The look is detached before it is destroyed, and the
    // attachments go while the controls they listen to still exist.
    stopTimer();
    setLookAndFeel (nullptr);
    bypassAttachment.reset();
    matchAttachment.reset();
    outAttachment.reset();
    inAttachment.reset();
}

juce::String IoStrip::readoutText (float matchDb)
{
    // The sign is a real minus character, given as UTF-8, so the number is printed from its
    // magnitude: -3.24 gives a minus and "3.2 dB", and 0 gives "+0.0 dB".
    const juce::String sign = matchDb >= 0.0f ? juce::String ("+") : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    return sign + juce::String (std::abs (matchDb), 1) + " dB";
}

TextRoom IoStrip::readoutRoom (float matchDb) const
{
    return { readoutText (matchDb), familyFont (12.0f, true), readoutArea.toFloat(), juce::Justification::centredLeft };
}

void IoStrip::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    inSlider.setBounds (4, 6, 56, h - 18);
    outSlider.setBounds (w - 60, 6, 56, h - 18);

    const bool withMatch = host.ioHasMatch();
    // At width 400 the match group starts at 71 and ends at 329, between knobs ending at 60 and
    // starting at 340. Below a width of 378 it would overlap them.
    const int x0 = (w - (withMatch ? matchGroupWidth : bypassGroupWidth)) / 2;
    const int y0 = (h - controlHeight) / 2;

    if (withMatch)
    {
        matchButton.setBounds (x0, y0, 80, controlHeight);
        readoutArea = { x0 + 88, y0, 66, controlHeight };
        bypassButton.setBounds (x0 + 174, y0, 84, controlHeight);
    }
    else
    {
        bypassButton.setBounds (x0, y0, 84, controlHeight);
    }
}

void IoStrip::paint (juce::Graphics& g)
{
    const auto& pal = look.palette();
    g.fillAll (pal.panel);

    g.setColour (pal.textDim.withAlpha ((juce::uint8) 0x29));
    g.fillRect (0, 0, getWidth(), 1);

    if (host.ioHasMatch() && matchButton.getToggleState())
    {
        g.setColour (pal.text.withAlpha ((juce::uint8) 0xCC));
        readoutRoom (host.ioStage().matchDbShown.load()).draw (g);
    }
}

void IoStrip::timerCallback()
{
    // The theme is polled, so a change shows at the next tick, up to about 125 ms later.
    if (look.isDark() != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
        sendLookAndFeelChange();
    }

    // The readout follows the published correction while matching is on, and is cleared once on
    // the tick after it goes off, so a stale figure never lingers beside a switched-off Match.
    const bool readoutOn = host.ioHasMatch() && matchButton.getToggleState();
    if (readoutOn || readoutShown)
    {
        // Only the readout is invalidated, which spares the rest of the strip a redraw eight times
        // a second.
        const auto area = readoutArea.getIntersection (getLocalBounds());
        if (! area.isEmpty())
            repaint (area);
    }
    // Stored after the test above, so the first tick after switching off still sees true and
    // repaints; the next one does nothing.
    readoutShown = readoutOn;
}
} // namespace family
