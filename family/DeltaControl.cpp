#include "family/DeltaControl.h"

#include "family/Palette.h"

namespace family
{
namespace
{
constexpr float pillWidth = 62.0f;
}

DeltaControl::DeltaControl (juce::AudioProcessorValueTreeState& parameters)
    : param (parameters.getParameter ("delta")),
      attachment (*param, [this] (float) { repaint(); }, parameters.undoManager)
{
    attachment.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Delta: hear only what this plug-in changes (the sound that comes in minus the sound that goes out), "
                "to check that it is working on the right thing.");
}

void DeltaControl::mouseDown (const juce::MouseEvent&)
{
    // Values are normalised here, so 0.5 is the on/off border, the same one paint uses.
    const float next = param->getValue() > 0.5f ? 0.0f : 1.0f;
    attachment.setValueAsCompleteGesture (param->convertFrom0to1 (next));
}

void DeltaControl::paint (juce::Graphics& g)
{
    const auto& pal = familyPalette (*this);
    const bool on = param->getValue() > 0.5f;
    // Leaves 3 px above and below: a height of 30 gives a 24 px pill.
    const float h = juce::jmax (0.0f, juce::jmax (0.0f, (float) getHeight() - 3.0f) - 3.0f);

    if (on)
    {
        g.setColour (pal.accent);
        g.fillRoundedRectangle (0.0f, 3.0f, pillWidth, h, h * 0.5f);
        g.setColour (pal.onAccent);
    }
    else
    {
        g.setColour (pal.textDim);
        // The 0.75 inset keeps the 1.2 px stroke inside the area the filled pill covers.
        g.drawRoundedRectangle (0.75f, 3.75f, pillWidth - 1.5f, juce::jmax (0.0f, h - 1.5f), h * 0.5f, 1.2f);
        g.setColour (pal.text);
    }

    g.setFont (familyFont (11.5f, false));
    g.drawText ("DELTA", juce::Rectangle<int> (0, 3, (int) pillWidth, juce::roundToInt (h)), juce::Justification::centred, true);
}
} // namespace family
