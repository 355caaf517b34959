// The factory preset files the build wrote, loaded as hosts load them: the .vstpreset files through
// the framework's VST3 host into the built bundle, the LV2 preset bundle through lilv (the
// framework's LV2 host and Debian's lilv-utils) next to the built LV2 bundle.
#include "HostFixture.h"

#include "plugin/FactoryPresets.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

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

// Moves every parameter (bypass aside) to a legal value away from what `preset` sets, so that
// loading the preset must change each of them.
void scramble (const thrack::FactoryPreset& preset, const std::function<juce::AudioProcessorParameter*(int)>& parameter)
{
    std::vector<float> expected;
    expectedTexts (preset, &expected);
    for (int i = 0; i < 9; ++i)
        if (i != 7)
            parameter (i)->setValueNotifyingHost (expected[(size_t) i] < 0.5f ? 1.0f : 0.0f);
}

// The hosted plug-in's VST3 component, as a host holds it.
struct Vst3Visitor : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& c) override { component = c.getIComponentPtr(); }
    Steinberg::Vst::IComponent* component = nullptr;
};

// Loads a .vstpreset file as a host does (the SDK's preset-file reader checks the class ID and hands
// the component state to the component and to its controller).
bool loadPresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& data)
{
    bool loaded = false;
    struct Loader : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& c) override { *ok = c.setPreset (*data); }
        const juce::MemoryBlock* data;
        bool* ok;
    } loader;
    loader.data = &data;
    loader.ok = &loaded;
    instance.getExtensions (loader);
    return loaded;
}

// The component state the plug-in's VST3 hands to a host right now.
juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
{
    Vst3Visitor visitor;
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
        scramble (preset, [&] (int i) { return vst3->getParameters()[i]; });
        ASSERT_TRUE (loadPresetFile (*vst3, data));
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

        // the hosted plug-in set to the preset through its parameters, as a host's automation would
        std::vector<float> normalised;
        expectedTexts (preset, &normalised);
        for (int i = 0; i < 9; ++i)
            vst3->getParameters()[i]->setValueNotifyingHost (normalised[(size_t) i]);
        host::settle (5);
        const auto fromPlugin = componentState (*vst3);
        ASSERT_GT (fromPlugin.getSize(), 0u);
        EXPECT_TRUE (contents.component == fromPlugin) << "sizes " << contents.component.getSize() << " and " << fromPlugin.getSize();

        // the class ID is the component's: a preset under any other is refused by the host's loader
        char id[33] = {};
        contents.classId.toString (id);
        EXPECT_EQ (juce::String (id), "ABCDEF019182FAEB566C6D6154726E6C");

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
    const auto format = host::lv2FormatSeeing ({ juce::File (TARNEL_LV2_BUNDLE), lv2PresetBundle() });
    auto lv2 = host::instantiate (*format, pluginUri, 48000.0, 256, nullptr);
    ASSERT_NE (lv2, nullptr);
    lv2->setRateAndBufferSizeDetails (48000.0, 256);
    lv2->prepareToPlay (48000.0, 256);

    std::map<juce::String, int> programs;
    for (int i = 0; i < lv2->getNumPrograms(); ++i)
        programs[lv2->getProgramName (i)] = i;
    // the factory presets, and no preset that changes nothing
    EXPECT_EQ (lv2->getNumPrograms(), (int) thrack::factoryPresets().size());

    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        ASSERT_EQ (programs.count (preset.name), 1u) << "listed under its label";
        scramble (preset, [&] (int i) { return byName (*lv2, names[i]); });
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

namespace
{
// A child process with its output in a file and an interrupt to end it, as a user ends jalv.
struct Spawned
{
    Spawned (const juce::StringArray& args, const juce::StringArray& env, const juce::File& output, const juce::File& input = {})
    {
        std::vector<std::string> argStore, envStore;
        for (const auto& a : args)
            argStore.push_back (a.toStdString());
        for (char** e = environ; *e != nullptr; ++e)
            envStore.emplace_back (*e);
        for (const auto& e : env)
            envStore.push_back (e.toStdString());
        std::vector<char*> argv, envp;
        for (auto& a : argStore)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : envStore)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (input != juce::File())
            posix_spawn_file_actions_addopen (&actions, 0, input.getFullPathName().toRawUTF8(), O_RDONLY, 0);
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }
    // Asked to end as a user would end it, so that a JACK server leaves no registration behind
    // (a killed one stays in the machine's list of servers, which holds eight); killed if it
    // has not ended a few seconds later.
    ~Spawned()
    {
        if (pid <= 0 || ended())
            return;
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 500 && ! ended(); ++i)
            ::usleep (10000);
        stop (SIGKILL);
    }

    // Whether it has ended by itself (its status then kept for stop()).
    bool ended()
    {
        if (pid > 0 && ! done && ::waitpid (pid, &status, WNOHANG) == pid)
            done = true;
        return done;
    }

    int stop (int signal)
    {
        if (pid <= 0)
            return -1;
        if (done)
        {
            pid = -1;
            return status;
        }
        ::kill (pid, signal);
        ::waitpid (pid, &status, 0);
        pid = -1;
        return status;
    }

    pid_t pid = -1;
    int status = 0;
    bool done = false;
};

// The control values jalv prints (at the start, after a preset, for "controls"), one map by port symbol each time.
std::vector<std::map<juce::String, float>> printedControls (const juce::String& output)
{
    std::vector<std::map<juce::String, float>> blocks;
    std::map<juce::String, float> block;
    for (auto line : juce::StringArray::fromLines (output))
    {
        line = line.trimCharactersAtStart ("> ");
        const auto symbol = line.upToFirstOccurrenceOf (" = ", false, false);
        if (line.contains (" = ") && block.count (symbol) > 0)
            blocks.push_back (std::exchange (block, {}));
        if (line.contains (" = "))
            block[symbol] = line.fromFirstOccurrenceOf (" = ", false, false).getFloatValue();
    }
    if (! block.empty())
        blocks.push_back (block);
    return blocks;
}
} // namespace

// As a user loads presets with jalv: jalv finds them by their URIs on the LV2 path and restores them
// into the built plug-in through lilv, port values and state; its controls then show the table's
// values. (jalv's console reads its commands one after another: "controls" answers once the preset
// before it is applied.)
TEST (FactoryPresetFiles, JalvLoadsEachLv2Preset)
{
    for (const char* tool : { "jalv", "jackd", "jack_wait", "stdbuf" })
        if (! haveCommand (tool))
            GTEST_SKIP() << tool << " is not installed (Debian's jalv, jackd2 and coreutils give them)";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a bundle built with the address sanitizer loads only into a host that starts its runtime";
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
    GTEST_SKIP() << "a bundle built with the address sanitizer loads only into a host that starts its runtime";
 #endif
#endif

    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tarnel-jalv", "", false);
    ASSERT_TRUE (scratch.createDirectory());
    const auto server = "tarnel-presets-" + juce::String ((int) ::getpid());
    const juce::StringArray env { "JACK_DEFAULT_SERVER=" + server, "LV2_PATH=" + lv2Path(), "JACK_NO_AUDIO_RESERVATION=1" };
    Spawned jack ({ "jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256" }, env, scratch.getChildFile ("jackd.log"));
    ASSERT_GT (jack.pid, 0);
    // Until the server answers, however long the machine takes to start it.
    {
        Spawned wait ({ "jack_wait", "--wait", "--timeout", "300" }, env, scratch.getChildFile ("jack_wait.log"));
        while (! wait.ended() && ! jack.ended())
            juce::Thread::sleep (20);
        ASSERT_FALSE (jack.ended()) << scratch.getChildFile ("jackd.log").loadFileAsString();
        ASSERT_EQ (wait.stop (SIGKILL), 0) << scratch.getChildFile ("jackd.log").loadFileAsString();
    }

    ThrackAudioProcessor reference;
    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        const auto input = scratch.getChildFile (preset.slug() + ".commands");
        ASSERT_TRUE (input.replaceWithText ("presets\npreset " + juce::String (pluginUri) + "/presets/" + preset.slug() + "\ncontrols\n",
                                            false, false, "\n"));
        const auto log = scratch.getChildFile (preset.slug() + ".log");
        {
            // jalv answers every command and says "Exiting..." at the end of its input (its output
            // line by line, so that what it printed is in the log by then). Its own ending can hang
            // for good inside the JACK client library when the server is slow to answer; that is
            // no part of what is tested, so a jalv still there a while after it is done is ended.
            Spawned jalv ({ "stdbuf", "-oL", "-eL", "jalv", pluginUri }, env, log, input);
            ASSERT_GT (jalv.pid, 0);
            while (! jalv.ended() && ! log.loadFileAsString().contains ("Exiting..."))
                ::usleep (20000);
            for (int i = 0; i < 1500 && ! jalv.ended(); ++i)
                ::usleep (20000);
            jalv.stop (SIGKILL);
        }
        const auto output = log.loadFileAsString();
        EXPECT_FALSE (output.containsIgnoreCase ("error")) << output;
        // The last full printing: the answer to "controls", given after the preset was applied
        // (jalv may print the controls of an applied preset once more, with the same values).
        const auto blocks = printedControls (output);
        const std::map<juce::String, float>* values = nullptr;
        for (const auto& block : blocks)
            if (block.size() == 9)
                values = &block;
        ASSERT_NE (values, nullptr) << output;
        ASSERT_GE (blocks.size(), 2u) << "the controls at the start, and after the preset\n" << output;
        for (auto* parameter : reference.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto id = ranged->getParameterID();
            float expected = ranged->convertFrom0to1 (ranged->getDefaultValue());
            for (const auto& [tableId, plain] : preset.values)
                if (tableId == id)
                    expected = plain;
            ASSERT_EQ (values->count (id), 1u) << id;
            EXPECT_NEAR (values->at (id), expected, 1.0e-6) << id; // jalv prints six decimals
        }
    }
    jack.stop (SIGTERM);
    scratch.deleteRecursively();
}
