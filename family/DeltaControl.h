#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
// The "DELTA" pill bound to the "delta" parameter: toggles it on mouse down as one complete
// gesture and draws the parameter's current value.
class DeltaControl : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    explicit DeltaControl (juce::AudioProcessorValueTreeState& parameters);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::RangedAudioParameter* param = nullptr;
    juce::ParameterAttachment attachment;
};
} // namespace family
