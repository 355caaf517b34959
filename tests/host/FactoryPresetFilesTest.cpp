// The factory preset files the build wrote, loaded as hosts load them: the .vstpreset files through
// the framework's VST3 host into the built bundle, the LV2 preset bundle through lilv (the
// framework's LV2 host and Debian's lilv-utils) next to the built LV2 bundle.
#include "HostFixture.h"

#include "plugin/FactoryPresets.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
// JUCE 8.0.11 moved the VST3 headers into the headless processors module.
#if __has_include(<juce_audio_processors_headless/format_types/juce_VST3Headers.h>)
 #include <juce_audio_processors_headless/format_types/juce_VST3Headers.h>
#else
 #include <juce_audio_processors/format_types/juce_VST3Headers.h>
#endif
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#include <pluginterfaces/base/smartpointer.h>

namespace
{
const char* const pluginUri = "https://velmora.audio/plugins/tarnel";

juce::File vst3PresetFile (const thrack::FactoryPreset& preset)
{
    return juce::File (juce::String::fromUTF8 (TARNEL_PRESETS_VST3_DIR)).getChildFile (preset.name + ".vstpreset");
}

juce::File lv2PresetBundle()
{
    return juce::File (juce::String::fromUTF8 (TARNEL_PRESETS_LV2_BUNDLE));
}

// What the plug-in's parameters must read after loading `preset`: plain values by host index,
// from a processor linked into this test and set to the preset.
std::vector<juce::String> expectedTexts (const thrack::FactoryPreset& preset, std::vector<float>* normalised = nullptr)
{
    ThrackAudioProcessor reference;
    thrack::applyFactoryPreset (reference, preset);
    std::vector<juce::String> texts;
    for (auto* p : reference.getParameters())
    {
        texts.push_back (p->getCurrentValueAsText());
        if (normalised != nullptr)
            normalised->push_back (p->getValue());
    }
    return texts;
}

// Moves every parameter away from both its default and the preset, so that loading must set each.
void scramble (juce::AudioProcessor& p, const std::function<juce::AudioProcessorParameter*(int)>& parameter)
{
    for (int i = 0; i < 9; ++i)
        parameter (i)->setValueNotifyingHost (i == 7 ? 0.0f : 0.61f); // bypass stays off
    juce::ignoreUnused (p);
}

// The component state the plug-in's VST3 hands to a host right now.
juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    if (visitor.component == nullptr)
        return {};
    auto stream = Steinberg::owned (new Steinberg::MemoryStream());
    if (visitor.component->getState (stream) != Steinberg::kResultOk)
        return {};
    return { stream->getData(), (size_t) stream->getSize() };
}

struct PresetFileContents
{
    Steinberg::FUID classId;
    juce::MemoryBlock component;
    juce::String metaInfo;
    bool controllerState = false;
};

// Read back with the VST3 SDK's own preset-file reader.
bool readPresetFile (const juce::MemoryBlock& data, PresetFileContents& out)
{
    auto copy = data;
    auto stream = Steinberg::owned (new Steinberg::MemoryStream (copy.getData(), (Steinberg::TSize) copy.getSize()));
    Steinberg::Vst::PresetFile file (stream);
    if (! file.readChunkList())
        return false;
    out.classId = file.getClassID();
    out.controllerState = file.contains (Steinberg::Vst::kControllerState);
    const auto* entry = file.getEntry (Steinberg::Vst::kComponentState);
    if (entry == nullptr || entry->offset < 0 || entry->offset + entry->size > (Steinberg::int64) copy.getSize())
        return false;
    out.component = juce::MemoryBlock (static_cast<const char*> (copy.getData()) + entry->offset, (size_t) entry->size);
    std::vector<char> xml (8192);
    Steinberg::int32 size = (Steinberg::int32) xml.size();
    if (file.readMetaInfo (xml.data(), size))
        out.metaInfo = juce::String::fromUTF8 (xml.data(), size);
    return true;
}

// Runs a few blocks of silence and lets the message loop deliver what the plug-in told the host.
void run (juce::AudioProcessor& p, int blocks = 4)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        host::settle (5);
    }
}

// The plug-in's own parameter with the given display name (JUCE's LV2 host adds one of its own
// for the "enabled" port, which it also calls "Bypass").
juce::AudioProcessorParameter* byName (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name && param != p.getBypassParameter())
            return param;
    return nullptr;
}

const char* const names[] = { "Drum", "Amount", "Thrack", "Air", "Input Gain", "Output Gain", "Gain Match", "Bypass", "Delta" };

// Runs a command and returns its exit code, with its standard output in `out`.
int runCommand (const juce::StringArray& args, juce::String& out, int timeoutMs = 60000)
{
    juce::ChildProcess child;
    if (! child.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    out = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        return -2;
    }
    return (int) child.getExitCode();
}

bool haveCommand (const char* name)
{
    juce::String out;
    return runCommand ({ "sh", "-c", juce::String ("command -v ") + name }, out) == 0;
}

juce::String lv2Path()
{
    return juce::File (TARNEL_LV2_BUNDLE).getParentDirectory().getFullPathName() + ":" + lv2PresetBundle().getParentDirectory().getFullPathName();
}
} // namespace

// Every preset file loads into the built VST3 through the framework's host (which reads it with the
// VST3 SDK's preset-file reader and hands the component state to the plug-in), and the plug-in then
// reports the table's values, whatever it was set to before.
TEST (FactoryPresetFiles, EachVst3PresetLoadsAndGivesTheTablesValues)
{
    auto vst3 = host::loadVst3 (48000.0, 256);
    ASSERT_NE (vst3, nullptr);
    const auto folder = vst3PresetFile (thrack::factoryPresets().front()).getParentDirectory();
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.vstpreset"), (int) thrack::factoryPresets().size())
        << "one file per preset, and no other";

    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        juce::MemoryBlock data;
        ASSERT_TRUE (vst3PresetFile (preset).loadFileAsData (data));
        scramble (*vst3, [&] (int i) { return vst3->getParameters()[i]; });
        ASSERT_TRUE (juce::VST3PluginFormat::setStateFromVSTPresetFile (vst3.get(), data));
        host::settle (5);

        std::vector<float> normalised;
        const auto texts = expectedTexts (preset, &normalised);
        for (int i = 0; i < 9; ++i)
        {
            EXPECT_EQ (vst3->getParameters()[i]->getValue(), normalised[(size_t) i]) << names[i];
            EXPECT_EQ (vst3->getParameters()[i]->getCurrentValueAsText(), texts[(size_t) i]) << names[i];
        }
    }
}

// The file holds what the plug-in's VST3 itself hands a host for the same settings, byte for byte
// (the framework's framing included), under the component's class ID, with the name and the
// description as meta information.
TEST (FactoryPresetFiles, Vst3FilesHoldTheComponentStateAndMetaInformation)
{
    auto vst3 = host::loadVst3 (48000.0, 256);
    ASSERT_NE (vst3, nullptr);
    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        juce::MemoryBlock data;
        ASSERT_TRUE (vst3PresetFile (preset).loadFileAsData (data));
        PresetFileContents contents;
        ASSERT_TRUE (readPresetFile (data, contents));
        EXPECT_FALSE (contents.controllerState);

        thrack::applyFactoryPreset (*vst3, preset);
        host::settle (5);
        const auto fromPlugin = componentState (*vst3);
        ASSERT_GT (fromPlugin.getSize(), 0u);
        EXPECT_TRUE (contents.component == fromPlugin) << "sizes " << contents.component.getSize() << " and " << fromPlugin.getSize();

        // the class ID is the component's: a preset under any other is refused by the host's loader
        char id[33] = {};
        contents.classId.toString (id);
        EXPECT_EQ (juce::String (id), "ABCDEF019182FAEB566C6D615472726C");

        const auto meta = juce::parseXML (contents.metaInfo);
        ASSERT_NE (meta, nullptr) << contents.metaInfo;
        std::map<juce::String, juce::String> attributes;
        for (auto* attr : meta->getChildWithTagNameIterator ("Attr"))
            attributes[attr->getStringAttribute ("id")] = attr->getStringAttribute ("value");
        EXPECT_EQ (attributes["Name"], preset.name);
        EXPECT_EQ (attributes["Comment"], preset.description);
        EXPECT_EQ (attributes["PlugInName"], "VA Tarnel");
        EXPECT_EQ (attributes["MediaType"], "VstPreset");
    }
}

// Through the framework's LV2 host, which finds presets with lilv as any LV2 host does: with the
// preset bundle on the LV2 path, the plug-in offers every factory preset under its label, and
// loading one makes the plug-in report the table's values.
TEST (FactoryPresetFiles, EachLv2PresetIsListedAndLoadsTheTablesValues)
{
    host::framework();
    juce::LV2PluginFormat format;
    juce::FileSearchPath path;
    path.add (juce::File (TARNEL_LV2_BUNDLE).getParentDirectory());
    path.add (lv2PresetBundle().getParentDirectory());
    const auto uris = format.searchPathsForPlugins (path, true, false);
    ASSERT_TRUE (uris.contains (pluginUri)) << uris.joinIntoString (", ");
    auto lv2 = host::instantiate (format, pluginUri, 48000.0, 256, nullptr);
    ASSERT_NE (lv2, nullptr);
    lv2->setRateAndBufferSizeDetails (48000.0, 256);
    lv2->prepareToPlay (48000.0, 256);

    std::map<juce::String, int> programs;
    for (int i = 0; i < lv2->getNumPrograms(); ++i)
        programs[lv2->getProgramName (i)] = i;
    // the plug-in's own program and the factory presets
    EXPECT_EQ (lv2->getNumPrograms(), 1 + (int) thrack::factoryPresets().size());

    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        ASSERT_EQ (programs.count (preset.name), 1u) << "listed under its label";
        scramble (*lv2, [&] (int i) { return byName (*lv2, names[i]); });
        run (*lv2);
        lv2->setCurrentProgram (programs[preset.name]);
        run (*lv2);

        std::vector<float> normalised;
        const auto texts = expectedTexts (preset, &normalised);
        for (int i = 0; i < 9; ++i)
        {
            auto* parameter = byName (*lv2, names[i]);
            ASSERT_NE (parameter, nullptr) << names[i];
            EXPECT_FLOAT_EQ (parameter->getValue(), normalised[(size_t) i]) << names[i];
        }
    }
}

// Debian's lilv-utils lists the presets, with their labels, for the plug-in's URI.
TEST (FactoryPresetFiles, Lv2infoListsEveryPresetForThePlugin)
{
    if (! haveCommand ("lv2info"))
        GTEST_SKIP() << "lv2info (Debian's lilv-utils) is not installed";
    juce::String out;
    const auto code = runCommand ({ "env", "LV2_PATH=" + lv2Path(), "lv2info", pluginUri }, out);
    ASSERT_EQ (code, 0) << out;
    const auto presets = out.fromFirstOccurrenceOf ("Presets:", false, false);
    for (const auto& preset : thrack::factoryPresets())
        EXPECT_TRUE (presets.contains (preset.name)) << preset.name << " in\n" << out;
}
