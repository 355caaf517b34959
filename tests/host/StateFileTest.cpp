// The files the Standalone's "Load a saved state…" is given: the factory preset files the build
// wrote and a state the Standalone saved load; anything else is refused with a sentence that names
// the file and says what it is.
#include "HostFixture.h"

#include "plugin/FactoryPresets.h"
#include "plugin/StateFiles.h"

namespace
{
juce::MemoryBlock factoryPresetFile (const thrack::FactoryPreset& preset)
{
    juce::MemoryBlock data;
    juce::File (juce::String::fromUTF8 (TARNEL_PRESETS_VST3_DIR)).getChildFile (preset.name + ".vstpreset").loadFileAsData (data);
    return data;
}

std::vector<float> valuesOf (juce::AudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

juce::MemoryBlock bytes (const std::string& s)
{
    return { s.data(), s.size() };
}
} // namespace

TEST (StateFile, EveryFactoryPresetFileAndASavedStateLoadTheirValues)
{
    host::framework();
    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        const auto data = factoryPresetFile (preset);
        ASSERT_GT (data.getSize(), 0u);
        const auto contents = thrack::readStateFile (data, preset.name + ".vstpreset");
        ASSERT_EQ (contents.problem, "");

        ThrackAudioProcessor loaded, reference;
        loaded.setStateInformation (contents.state.getData(), (int) contents.state.getSize());
        thrack::applyFactoryPreset (reference, preset);
        EXPECT_EQ (valuesOf (loaded), valuesOf (reference));
    }

    ThrackAudioProcessor saved;
    host::setPlain (saved, "thrack", 42.0f);
    host::setPlain (saved, "outGain", -3.5f);
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    const auto contents = thrack::readStateFile (state, "mine.state");
    ASSERT_EQ (contents.problem, "");
    ThrackAudioProcessor loaded;
    loaded.setStateInformation (contents.state.getData(), (int) contents.state.getSize());
    EXPECT_EQ (valuesOf (loaded), valuesOf (saved));
}

TEST (StateFile, OtherFilesAreRefusedInPlainWords)
{
    host::framework();
    const auto preset = factoryPresetFile (thrack::factoryPresets().front());
    ASSERT_GT (preset.getSize(), 48u);

    // The class ID is written out as 32 hex digits after the file's magic and version.
    auto otherPlugin = preset;
    static_cast<char*> (otherPlugin.getData())[8 + 31] = static_cast<const char*> (preset.getData())[8 + 31] == '0' ? '1' : '0';
    const juce::MemoryBlock truncated (preset.getData(), preset.getSize() / 2);
    auto damagedState = preset;
    // The state block starts right after the 48-byte header; its XML text at 8 bytes into it.
    std::memcpy (static_cast<char*> (damagedState.getData()) + 48 + 8, "<NOTSTATE", 9);

    ThrackAudioProcessor p;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto wrongRoot = juce::String (static_cast<const char*> (state.getData()) + 8).replace ("STATE", "OTHER");
    juce::MemoryBlock otherState;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (wrongRoot), otherState);

    const struct
    {
        const char* what;
        juce::MemoryBlock data;
        const char* says;
    } cases[] = {
        { "a preset of another plug-in", otherPlugin, "is a preset of another plug-in, not of VA Tarnel." },
        { "half a preset file", truncated, "is a VST3 preset file, but a damaged one: VA Tarnel cannot read it." },
        { "a preset file whose state is damaged", damagedState, "is a VST3 preset file, but a damaged one: VA Tarnel cannot read it." },
        { "a state of another kind of tree", otherState, "is not a VA Tarnel preset or saved state." },
        { "a text file", bytes ("Kick: more punch\n"), "is not a VA Tarnel preset or saved state." },
        { "an empty file", {}, "is not a VA Tarnel preset or saved state." },
        { "the magic alone", bytes ("VC2!"), "is not a VA Tarnel preset or saved state." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto contents = thrack::readStateFile (c.data, "chosen.file");
        EXPECT_EQ (contents.state.getSize(), 0u);
        EXPECT_EQ (contents.problem, juce::String::fromUTF8 ("\xe2\x80\x9c" "chosen.file" "\xe2\x80\x9d ") + c.says);
    }
}
