// The factory presets: the table itself, how it is applied, and the README's list of it. What each
// preset does to the sound is measured in FactoryPresetSoundTest.cpp.
#include <gtest/gtest.h>

#include <map>

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"

namespace
{
struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

class FactoryPresetsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juce.reset (new Juce()); }
    static void TearDownTestSuite() { juce.reset(); }
    static std::unique_ptr<Juce> juce;
};
std::unique_ptr<Juce> FactoryPresetsTest::juce;

} // namespace

TEST_F (FactoryPresetsTest, TableIsWellFormed)
{
    const auto& presets = thrack::factoryPresets();
    EXPECT_GE (presets.size(), 12u);
    EXPECT_LE (presets.size(), 20u);

    ThrackAudioProcessor reference;
    std::map<juce::String, int> names, slugs;
    std::map<float, int> modes;
    bool attack = false, sustain = false, air = false, gains = false;
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name.toStdString());
        // "Source – what it does": an en dash between two non-empty parts
        const auto dash = juce::String::fromUTF8 (" \xe2\x80\x93 ");
        EXPECT_TRUE (preset.name.contains (dash));
        EXPECT_TRUE (preset.name.upToFirstOccurrenceOf (dash, false, false).isNotEmpty());
        EXPECT_TRUE (preset.name.fromFirstOccurrenceOf (dash, false, false).isNotEmpty());
        EXPECT_TRUE (preset.description.isNotEmpty());
        EXPECT_FALSE (preset.description.containsAnyOf ("\"\\\n"));
        EXPECT_EQ (++names[preset.name], 1) << "names are unique";
        EXPECT_EQ (++slugs[preset.slug()], 1) << "slugs are unique";
        EXPECT_TRUE (preset.slug().containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-"));
        EXPECT_EQ (thrack::findFactoryPreset (preset.name), &preset);
        EXPECT_EQ (thrack::findFactoryPreset (preset.slug()), &preset);
        EXPECT_EQ (thrack::findFactoryPreset (preset.name.toUpperCase()), &preset);

        float mode = 0.0f;
        for (const auto& [id, plain] : preset.values)
        {
            auto* parameter = reference.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            EXPECT_NE (id, "bypass");
            EXPECT_NE (id, "delta");
            const auto range = parameter->getNormalisableRange();
            EXPECT_GE (plain, range.start) << id;
            EXPECT_LE (plain, range.end) << id;
            EXPECT_FLOAT_EQ (range.snapToLegalValue (plain), plain) << id << " is on the parameter's step";
            if (id == "mode")
                mode = plain;
            attack |= id == "thrack" && plain > 0.0f;
            sustain |= id == "thrack" && plain < 0.0f;
            air |= id == "air" && plain > 0.5f;
            gains |= id.contains ("Gain");
        }
        ++modes[mode];
    }
    EXPECT_EQ (modes.size(), 5u) << "every voicing is used";
    EXPECT_TRUE (attack && sustain && air && gains);
    EXPECT_EQ (thrack::findFactoryPreset ("Snare"), nullptr);
    EXPECT_EQ (thrack::findFactoryPreset (""), nullptr);
}

// The README's table lists every preset with its description and its peak change (whose figure
// the sound test checks), and nothing else.
TEST_F (FactoryPresetsTest, ReadmeListsEveryPresetWithItsDescription)
{
    const auto readme = juce::File (TARNEL_SOURCE_DIR).getChildFile ("README.md").loadFileAsString();
    const auto section = readme.fromFirstOccurrenceOf ("| Preset |", false, false).upToFirstOccurrenceOf ("\n\n", false, false);
    juce::StringArray rows;
    rows.addLines (section);
    rows.removeRange (0, 2); // the rest of the header line and the rule
    ASSERT_EQ (rows.size(), (int) thrack::factoryPresets().size()) << section;
    for (size_t i = 0; i < thrack::factoryPresets().size(); ++i)
    {
        const auto& preset = thrack::factoryPresets()[i];
        EXPECT_TRUE (rows[(int) i].startsWith ("| " + preset.name + " | " + preset.description + " | ")) << rows[(int) i];
        EXPECT_TRUE (rows[(int) i].endsWith (" dB |")) << rows[(int) i];
    }
}

TEST_F (FactoryPresetsTest, ApplyingSetsExactlyTheTableOverAnyEarlierSetting)
{
    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        ThrackAudioProcessor p;
        // something else first: the preset must not keep any of it
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (0.73f);
        thrack::applyFactoryPreset (p, preset);
        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            float expected = ranged->convertFrom0to1 (ranged->getDefaultValue());
            for (const auto& [id, plain] : preset.values)
                if (id == ranged->getParameterID())
                    expected = plain;
            EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (ranged->getParameterID())->load(), expected)
                << ranged->getParameterID();
        }
    }
}
