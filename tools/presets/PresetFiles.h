#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/FactoryPresets.h"

// The factory presets as files: the VST3 preset file and the LV2 preset description of each, made
// from a processor set to the preset through its parameters.
namespace presetfiles
{
// The plug-in's LV2 URI, under which the LV2 wrapper keeps its state, and the presets' own URIs.
inline const char* const pluginUri = "https://velmora.audio/plugins/tarnel";
juce::String lv2StateKey();
juce::String lv2PresetUri (const thrack::FactoryPreset& preset);

// The component state exactly as the plug-in's VST3 wrapper hands it to a host: the processor's
// state block followed by the wrapper's private-data trailer.
juce::MemoryBlock vst3ComponentState (juce::AudioProcessor& processor);

// A whole .vstpreset file: header with the component's class ID, the component state and the name
// and description as meta information. Empty on failure.
juce::MemoryBlock vst3PresetFile (juce::AudioProcessor& processor, const thrack::FactoryPreset& preset);

// The Turtle description of one preset (for its own file in the bundle) and the bundle's manifest.
juce::String lv2PresetTurtle (juce::AudioProcessor& processor, const thrack::FactoryPreset& preset);
juce::String lv2Manifest();

// The file names: "<name>.vstpreset" and "<slug>.ttl".
juce::String vst3FileName (const thrack::FactoryPreset& preset);
juce::String lv2FileName (const thrack::FactoryPreset& preset);
} // namespace presetfiles
