#pragma once

#include "family/IoStrip.h"
#include "family/LevelMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
// The editor a host sees: the plug-in's content with the two meters beside it and the strip below,
// all laid out once at their unscaled size and shown through one scale transform. The window
// resizes from 70 % to 250 % at a fixed aspect ratio; its scale is stored per user on closing.
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    ScalingEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::Component> content);
    ~ScalingEditor() override;

    void resized() override;

    std::unique_ptr<juce::PropertiesFile> sharedOptions() const;

    // Access for tests and tools.
    juce::Component& getHolder() noexcept { return holder; }
    juce::Component* getContent() const noexcept { return content.get(); }
    IoStrip* getStrip() const noexcept { return strip.get(); }
    LevelMeter* getInputMeter() const noexcept { return inputMeter.get(); }
    LevelMeter* getOutputMeter() const noexcept { return outputMeter.get(); }
    int getBaseWidth() const noexcept { return baseWidth; }
    int getBaseHeight() const noexcept { return baseHeight; }

private:
    juce::Component holder;
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inputMeter;
    std::unique_ptr<LevelMeter> outputMeter;
    int baseWidth = 1;
    int baseHeight = 1;
    int contentHeight = 1;
};
} // namespace family
