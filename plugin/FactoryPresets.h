#pragma once

#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

// The factory presets: starting points for drums and voices. This table is the only place they are
// defined; the build writes the VST3 preset files and the LV2 preset bundle from it (tarnel-presets),
// and tarnel-render applies them by name. Each preset starts from the defaults and sets only the
// parameters it lists, as plain values by parameter ID.
namespace thrack
{
struct FactoryPreset
{
    juce::String name;        // "Source – what it does", as hosts list it
    juce::String description; // one line, for the preset's comment
    std::vector<std::pair<juce::String, float>> values;

    // A file and URI friendly form of the name: "Snare – more crack" gives "snare-more-crack".
    juce::String slug() const;
};

const std::vector<FactoryPreset>& factoryPresets();

// By name, as listed or as its slug, ignoring case, spaces and dashes; nullptr when there is none.
const FactoryPreset* findFactoryPreset (const juce::String& name);

// Every parameter back to its default, then the preset's values, through the parameters as a host
// sets them. For a processor with the plug-in's own parameters (ranged, with their IDs).
void applyFactoryPreset (juce::AudioProcessor& processor, const FactoryPreset& preset);
} // namespace thrack
