#pragma once

// The plug-in's whole window as a host gets it from createEditor, opened in a private home so the
// stored scale and theme start out absent.

#include "tests/common/UiSupport.h"

#include "family/Preferences.h"
#include "family/ScalingEditor.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

namespace uitest
{
// Writes one key of the family's shared preference file.
inline void storePreference (const juce::String& key, const juce::var& value)
{
    juce::PropertiesFile file (family::helpSettingsOptions());
    file.setValue (key, value);
    ASSERT_TRUE (file.save());
}

inline juce::var storedPreference (const juce::String& key)
{
    juce::PropertiesFile file (family::helpSettingsOptions());
    return file.getValue (key, "absent");
}

inline std::unique_ptr<family::ScalingEditor> openEditor (ThrackAudioProcessor& processor)
{
    auto* editor = dynamic_cast<family::ScalingEditor*> (processor.createEditor());
    EXPECT_NE (editor, nullptr);
    return std::unique_ptr<family::ScalingEditor> (editor);
}

struct EditorWindow
{
    TempHome home; // before the processor, whose theme state reads the preference file
    ThrackAudioProcessor processor;
    std::unique_ptr<family::ScalingEditor> editor = openEditor (processor);

    ThrackAudioProcessorEditor& content() const { return *dynamic_cast<ThrackAudioProcessorEditor*> (editor->getContent()); }

    void setPlain (const juce::String& id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
    float plain (const juce::String& id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    // The timers of the content, the meters and the strip, called as their periods come round.
    void tickAll()
    {
        content().timerCallback();
        editor->getInputMeter()->timerCallback();
        editor->getOutputMeter()->timerCallback();
        editor->getStrip()->timerCallback();
    }

    // The window as the host shows it, at its current size.
    juce::Image picture() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};

// The knob of a parameter: the content's Amount and Thrack, the strip's In and Out.
inline juce::Slider& knobFor (EditorWindow& w, const juce::String& id)
{
    if (id == "amount")
        return w.content().amountSlider;
    if (id == "thrack")
        return w.content().thrackSlider;
    return id == "inGain" ? w.editor->getStrip()->getInSlider() : w.editor->getStrip()->getOutSlider();
}

// The text box the framework builds inside a slider.
inline juce::Label* valueBox (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}
} // namespace uitest
