// The built LV2 as lilv's hosts see and drive it: its description, any run length, a host's
// automation against the VST3's, states and presets of this and of the 0.9.4 LV2, damaged states.
#include "HostFixture.h"
#include "LilvHost.h"

#include "plugin/FactoryPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <lv2/presets/presets.h>

namespace
{
using lilvhost::Instance;
using lilvhost::World;

const juce::File fixtures = juce::File (TARNEL_SOURCE_DIR).getChildFile ("tests/host/fixtures/lv2-0.9.4");

// The demo loop (dry) and tarnel-render's output for it, raw (with the plug-in's delay), 32-bit float.
juce::AudioBuffer<float> readWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (f), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

juce::AudioBuffer<float> tarnelRender (const juce::StringArray& options)
{
    const auto out = juce::File::createTempFile (".wav");
    juce::StringArray args { TARNEL_RENDER_TOOL, "--demo", "--float", "-o", out.getFullPathName() };
    args.addArray (options);
    juce::ChildProcess tool;
    if (! tool.start (args) || ! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
        return {};
    auto b = readWav (out);
    out.deleteFile();
    return b;
}

const juce::AudioBuffer<float>& demoLoop()
{
    static const auto dry = tarnelRender ({ "--bypass" }); // bypassed and compensated: the input itself
    return dry;
}

// Runs the demo loop through an instance in runs of `length` (the last one shorter) and returns
// the output.
juce::AudioBuffer<float> runDemo (Instance& lv2, int length)
{
    const auto& dry = demoLoop();
    const int n = dry.getNumSamples();
    for (int c = 0; c < 2; ++c)
    {
        lv2.audio[c].assign ((size_t) n + (size_t) length, 0.0f);
        lv2.audio[2 + c].assign ((size_t) n + (size_t) length, 0.0f);
        std::copy (dry.getReadPointer (c), dry.getReadPointer (c) + n, lv2.audio[c].begin());
    }
    for (int done = 0; done < n; done += length)
        lv2.run ((uint32_t) std::min (length, n - done), (uint32_t) done);
    juce::AudioBuffer<float> out (2, n);
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, lv2.audio[2 + c].data(), n);
    return out;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || a.getNumSamples() == 0)
        return 1.0e9f;
    float d = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = std::max (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return d;
}

// The plug-in's own values, by parameter ID, as its state (saved through lilv) holds them.
std::map<juce::String, float> pluginValues (Instance& lv2)
{
    juce::MemoryBlock block;
    std::map<juce::String, float> values;
    if (! block.fromBase64Encoding (lilvhost::stateString (lv2.savedState())))
        return values;
    ThrackAudioProcessor reader;
    reader.setStateInformation (block.getData(), (int) block.getSize());
    for (auto* p : reader.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// The plug-in's values equal the host's ports, and those equal `expected` (the others at their defaults).
void expectValues (Instance& lv2, const std::map<juce::String, float>& expected)
{
    const auto values = pluginValues (lv2);
    ASSERT_EQ (values.size(), 9u);
    ThrackAudioProcessor defaults;
    for (const auto* id : lv2port::parameterIds)
    {
        auto* p = defaults.parameters.getParameter (id);
        const float want = expected.count (id) > 0 ? expected.at (id) : p->convertFrom0to1 (p->getDefaultValue());
        EXPECT_FLOAT_EQ (values.at (id), want) << id << ": the plug-in's";
        EXPECT_FLOAT_EQ (lv2.port (id), want) << id << ": the host's port";
    }
}

// Sets ports as a host does, by symbol, and runs the plug-in once.
void setPortsAndRun (Instance& lv2, const std::map<juce::String, float>& values, uint32_t frames)
{
    for (const auto& [id, v] : values)
        lv2.port (id.toRawUTF8()) = v;
    lv2.run (frames);
}

const std::map<juce::String, float> fixtureSession = { { "mode", 3.0f }, { "amount", 42.0f }, { "thrack", -37.0f }, { "air", 1.0f },
                                                       { "inGain", 2.5f }, { "outGain", -4.2f }, { "gainMatch", 1.0f }, { "delta", 1.0f } };
} // namespace

// --- the description ----------------------------------------------------------------------------

TEST (Lv2Description, EveryParameterIsAControlPortInPlainUnits)
{
    host::framework();
    World w;
    ASSERT_NE (w.plugin, nullptr) << "no plug-in in " << lilvhost::bundlePath();
    auto* p = w.plugin;
    auto* name = lilv_plugin_get_name (p);
    EXPECT_STREQ (lilv_node_as_string (name), "VA Tarnel");
    lilv_node_free (name);
    EXPECT_EQ (lilv_plugin_get_num_ports (p), lv2port::count);

    // only urid:map is required of the host
    auto* required = lilv_plugin_get_required_features (p);
    ASSERT_EQ (lilv_nodes_size (required), 1u);
    EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (required)), LV2_URID__map);
    lilv_nodes_free (required);

    auto* control = w.uri (LV2_CORE__ControlPort);
    auto* input = w.uri (LV2_CORE__InputPort);
    auto* output = w.uri (LV2_CORE__OutputPort);
    auto* audio = w.uri (LV2_CORE__AudioPort);
    auto has = [&] (const LilvPort* port, const char* property) { return lilv_port_has_property (p, port, w.uri (property)); };
    for (uint32_t i = 0; i < 4; ++i)
    {
        auto* port = lilv_plugin_get_port_by_index (p, i);
        EXPECT_TRUE (lilv_port_is_a (p, port, audio));
        EXPECT_TRUE (lilv_port_is_a (p, port, i < 2 ? input : output));
    }

    ThrackAudioProcessor processor;
    for (int i = 0; i < lv2port::numParameters; ++i)
    {
        const auto* id = lv2port::parameterIds[i];
        SCOPED_TRACE (id);
        auto* param = processor.parameters.getParameter (id);
        auto* port = lilv_plugin_get_port_by_symbol (p, w.string (id));
        ASSERT_NE (port, nullptr);
        EXPECT_EQ (lilv_port_get_index (p, port), lv2port::firstParameter + (uint32_t) i) << "the host's parameter order";
        EXPECT_TRUE (lilv_port_is_a (p, port, control) && lilv_port_is_a (p, port, input));
        auto* portName = lilv_port_get_name (p, port);
        EXPECT_EQ (juce::String (lilv_node_as_string (portName)), param->getName (100));
        lilv_node_free (portName);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (p, port, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (lilv_node_as_float (min), range.start);
        EXPECT_EQ (lilv_node_as_float (max), range.end);
        EXPECT_EQ (lilv_node_as_float (def), param->convertFrom0to1 (param->getDefaultValue()));
        lilv_node_free (def), lilv_node_free (min), lilv_node_free (max);

        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;
        EXPECT_EQ (has (port, LV2_CORE__toggled), isSwitch);
        EXPECT_EQ (has (port, LV2_CORE__integer), range.interval == 1.0f && ! isSwitch);
        EXPECT_EQ (has (port, LV2_CORE__enumeration), juce::String (id) == "mode");

        auto* units = lilv_port_get_value (p, port, w.uri ("http://lv2plug.in/ns/extensions/units#unit"));
        const juce::String unit = lilv_nodes_size (units) == 1 ? lilv_node_as_uri (lilv_nodes_get_first (units)) : "";
        lilv_nodes_free (units);
        const juce::String label = param->getLabel();
        EXPECT_EQ (unit, label == "dB" ? "http://lv2plug.in/ns/extensions/units#db" : label == "%" ? "http://lv2plug.in/ns/extensions/units#pc" : "");
    }

    // the drop-down of "Drum": each voicing under its name, as the choice's index
    auto* mode = lilv_plugin_get_port_by_index (p, lv2port::firstParameter);
    auto* points = lilv_port_get_scale_points (p, mode);
    std::map<float, juce::String> labels;
    LILV_FOREACH (scale_points, it, points)
    {
        auto* sp = lilv_scale_points_get (points, it);
        labels[lilv_node_as_float (lilv_scale_point_get_value (sp))] = lilv_node_as_string (lilv_scale_point_get_label (sp));
    }
    lilv_scale_points_free (points);
    const auto choices = processor.parameters.getParameter ("mode")->getAllValueStrings();
    ASSERT_EQ (labels.size(), (size_t) choices.size());
    for (int i = 0; i < choices.size(); ++i)
        EXPECT_EQ (labels[(float) i], choices[i]);

    // the host's bypass and the latency
    auto* enabled = lilv_plugin_get_port_by_designation (p, input, w.uri (LV2_CORE__enabled));
    ASSERT_NE (enabled, nullptr);
    EXPECT_EQ (lilv_port_get_index (p, enabled), lv2port::enabled);
    EXPECT_TRUE (has (enabled, LV2_CORE__toggled));
    EXPECT_TRUE (lilv_plugin_has_latency (p));
    EXPECT_EQ (lilv_plugin_get_latency_port_index (p), lv2port::latency);
}

// --- running --------------------------------------------------------------------------------------

// Whatever the host says of its block lengths, and however long its runs (longer than the plug-in
// prepared for, too), the output is tarnel-render's at the same settings. As when a host opens a
// session: the settings are restored (state and ports) before the plug-in is activated.
TEST (Lv2Run, AnyRunLengthGivesTarnelRendersOutput)
{
    host::framework();
    const auto reference = tarnelRender ({ "--raw", "--mode", "snare", "--amount", "40", "--thrack", "60", "--air", "--in-gain", "3" });
    ASSERT_GT (reference.getNumSamples(), 0);
    World w;
    Instance source (w);
    ASSERT_TRUE (source);
    source.port ("mode") = 1.0f, source.port ("amount") = 40.0f, source.port ("thrack") = 60.0f, source.port ("air") = 1.0f;
    source.port ("inGain") = 3.0f;
    source.run (64);
    const auto session = source.savedState();
    struct Case { const char* what; lilvhost::Offer offer; int length; bool again = false; };
    const Case cases[] = {
        { "runs of 1", {}, 1 },
        { "runs of 7, no options offered", { false }, 7 },
        { "runs of 64", { true, 64, 64 }, 64 },
        { "runs of 4096", {}, 4096 },
        { "runs of 8192, no options offered", { false }, 8192 },
        { "runs of 12000, longer than the 4096 offered", {}, 12000 },
        { "runs of 20000, no options offered", { false }, 20000 },
        { "runs of 256, activated once more after a run (as Ardour opens a session)", {}, 256, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Instance lv2 (w, c.offer, 64, false);
        ASSERT_TRUE (lv2);
        ASSERT_TRUE (lv2.restoreText (session));
        lv2.activate();
        if (c.again)
        {
            lv2.run (64);
            lv2.deactivate();
            lv2.activate();
        }
        EXPECT_EQ (largestDifference (runDemo (lv2, c.length), reference), 0.0f);
        EXPECT_EQ (lv2.control[lv2port::latency], 120.0f) << "2.5 ms at 48 kHz";
    }
}

// However the host lays out its audio buffers (its own for each port, the outputs on the inputs,
// outputs crossed onto the other channel's input, an output on both channels, one not connected)
// the plug-in plays what it plays with separate buffers.
TEST (Lv2Run, BufferLayoutsGiveTheSameSound)
{
    host::framework();
    World w;
    const auto& dry = demoLoop();
    ASSERT_GT (dry.getNumSamples(), 0);
    const int length = 100, n = std::min (dry.getNumSamples(), 48000) / length * length;

    // Buffers 0 and 1 hold the input, 2 and 3 are spare; each layout names the buffer of every port.
    struct Layout { const char* what; int port[4]; };
    const Layout layouts[] = {
        { "separate buffers", { 0, 1, 2, 3 } },
        { "in place", { 0, 1, 0, 1 } },
        { "crossed: each output on the other channel's input", { 0, 1, 1, 0 } },
        { "the left output on the right input", { 0, 1, 1, 3 } },
        { "one buffer for both outputs", { 0, 1, 2, 2 } },
        { "the right output not connected", { 0, 1, 2, -1 } },
    };
    std::vector<float> expected[2];
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.what);
        Instance lv2 (w, {}, length);
        ASSERT_TRUE (lv2);
        lv2.port ("mode") = 1.0f, lv2.port ("amount") = 50.0f, lv2.port ("thrack") = 60.0f, lv2.port ("air") = 1.0f;
        std::vector<float> played[2];
        for (int done = 0; done < n; done += length)
        {
            std::vector<float> buffers[4];
            for (int b = 0; b < 4; ++b)
                buffers[b].assign ((size_t) length, b < 2 ? 0.0f : 7.0f);
            for (int c = 0; c < 2; ++c)
                std::copy (dry.getReadPointer (c, done), dry.getReadPointer (c, done) + length, buffers[c].begin());
            for (uint32_t p = 0; p < 4; ++p)
                lilv_instance_connect_port (lv2.instance, p, layout.port[p] < 0 ? nullptr : buffers[layout.port[p]].data());
            lilv_instance_run (lv2.instance, (uint32_t) length);
            for (int c = 0; c < 2; ++c)
                if (layout.port[2 + c] >= 0)
                    played[c].insert (played[c].end(), buffers[layout.port[2 + c]].begin(), buffers[layout.port[2 + c]].end());
        }
        if (expected[0].empty())
        {
            for (int c = 0; c < 2; ++c)
                expected[c] = played[c];
            continue;
        }
        // With one buffer for both outputs, the right channel's output is what stays in it.
        const bool shared = layout.port[2] == layout.port[3];
        if (! shared)
        {
            EXPECT_EQ (played[0], expected[0]);
        }
        if (layout.port[3] >= 0)
        {
            EXPECT_EQ (played[1], expected[1]);
        }
    }
}

// A host's automation reaches the audio as the VST3's does: a Thrack ramp over the loop, changed
// before every block, sounds the same through both formats.
TEST (Lv2Run, AutomationRampSoundsAsThroughTheVst3)
{
    auto vst3 = host::loadVst3 (48000.0, 256);
    ASSERT_NE (vst3, nullptr);
    vst3->setRateAndBufferSizeDetails (48000.0, 256);
    vst3->prepareToPlay (48000.0, 256);
    World w;
    Instance lv2 (w, {}, 256);
    ASSERT_TRUE (lv2);

    const auto& dry = demoLoop();
    const int blocks = dry.getNumSamples() / 256;
    auto* thrackParam = vst3->getParameters()[host::parameterIndex ("thrack")];
    auto* inGainParam = vst3->getParameters()[host::parameterIndex ("inGain")];
    juce::AudioBuffer<float> a (2, 256);
    juce::MidiBuffer midi;
    float worst = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        const float thrack = -100.0f + 200.0f * (float) b / (float) (blocks - 1);
        const float inGain = std::round ((-6.0f + 12.0f * (float) b / (float) (blocks - 1)) * 10.0f) / 10.0f;
        thrackParam->setValueNotifyingHost ((thrack + 100.0f) / 200.0f);
        inGainParam->setValueNotifyingHost ((inGain + 24.0f) / 48.0f);
        lv2.port ("thrack") = thrack;
        lv2.port ("inGain") = inGain;
        for (int c = 0; c < 2; ++c)
        {
            a.copyFrom (c, 0, dry, c, b * 256, 256);
            std::copy (dry.getReadPointer (c, b * 256), dry.getReadPointer (c, b * 256) + 256, lv2.audio[c].begin());
        }
        vst3->processBlock (a, midi);
        lv2.run (256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - lv2.audio[2 + c][(size_t) i]));
    }
    EXPECT_EQ (worst, 0.0f);
}

// --- state and presets -------------------------------------------------------------------------

TEST (Lv2State, RoundTripGivesEveryValueAndTheSameSound)
{
    host::framework();
    World w;
    Instance first (w);
    ASSERT_TRUE (first);
    const std::map<juce::String, float> set = { { "mode", 4.0f }, { "amount", 70.0f }, { "thrack", -55.0f }, { "air", 1.0f },
                                                { "inGain", -3.5f }, { "outGain", 1.5f }, { "gainMatch", 1.0f }, { "delta", 1.0f } };
    setPortsAndRun (first, set, 256);
    const auto saved = first.savedState();
    ASSERT_TRUE (saved.contains ("lv2:symbol \"thrack\"")) << saved;

    Instance second (w);
    ASSERT_TRUE (second.restoreText (saved));
    second.run (256);
    expectValues (second, set);

    // and a host that restores only the ports' values gets the same sound
    Instance third (w);
    setPortsAndRun (third, set, 256);
    EXPECT_EQ (largestDifference (runDemo (second, 512), runDemo (third, 512)), 0.0f);
}

// What the LV2 of 0.9.4 saved (tests/host/fixtures): the plug-in takes it, and plays as a host
// setting the same values through the ports.
TEST (Lv2State, SessionAndPresetOf094Restore)
{
    host::framework();
    World w;
    struct Case { const char* what; juce::File file; const char* subject; std::map<juce::String, float> values; };
    const Case cases[] = {
        { "a session's state", fixtures.getChildFile ("session/state.ttl"), nullptr, fixtureSession },
        { "a factory preset", fixtures.getChildFile ("preset/snare-more-crack.ttl"), "https://velmora.audio/plugins/tarnel/presets/snare-more-crack",
          { { "mode", 1.0f }, { "amount", 50.0f }, { "thrack", 60.0f }, { "outGain", -2.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Instance old (w);
        ASSERT_TRUE (old);
        auto* subject = c.subject != nullptr ? lilv_new_uri (w.world, c.subject) : nullptr;
        auto* state = lilv_state_new_from_file (w.world, &old.urids.mapFeature, subject, c.file.getFullPathName().toRawUTF8());
        lilv_node_free (subject);
        ASSERT_TRUE (old.restore (state));
        old.run (64);
        const auto values = pluginValues (old);
        for (const auto& [id, v] : c.values)
            EXPECT_FLOAT_EQ (values.at (id), v) << id;

        Instance byPorts (w);
        setPortsAndRun (byPorts, c.values, 64);
        EXPECT_EQ (largestDifference (runDemo (old, 512), runDemo (byPorts, 512)), 0.0f);
    }
}

// A state string a damaged project may hold: refused (no exception reaches the host, nothing
// changes), among them sizes the framework's decoder would try to allocate.
TEST (Lv2State, DamagedStateStringsAreRefused)
{
    host::framework();
    World w;
    const auto good = lilvhost::stateString (fixtures.getChildFile ("session/state.ttl").loadFileAsString());
    ASSERT_TRUE (good.startsWith ("379."));
    const auto body = good.fromFirstOccurrenceOf (".", false, false);
    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "size -1", "-1." + body },
        { "size 4294967295", "4294967295." + body },
        { "size 2^64 + 379", "18446744073709551995." + body },
        { "size larger than the characters hold", "380." + body },
        { "no dot", "379" + body },
        { "no size", "." + body },
        { "nothing", "" },
        { "a character outside the alphabet", "379." + body.replaceSection (40, 1, "$") },
        { "a space inside", "379." + body.replaceSection (40, 0, " ") },
        { "an empty block", "0." },
        { "a valid encoding of a broken block", "12.VMjLgHW....O+fWarA" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Instance lv2 (w);
        ASSERT_TRUE (lv2);
        lv2.port ("thrack") = 33.0f;
        lv2.run (64);
        const auto turtle = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                            "<urn:tarnel:damaged> a pset:Preset ; lv2:appliesTo <https://velmora.audio/plugins/tarnel> ;\n"
                            "  state:state [ <https://velmora.audio/plugins/tarnel:StateString> \""
                            + c.text + "\" ] .\n";
        ASSERT_TRUE (lv2.restoreText (turtle));
        lv2.run (64);
        const auto values = pluginValues (lv2);
        ASSERT_EQ (values.count ("thrack"), 1u);
        EXPECT_EQ (values.at ("thrack"), 33.0f);
        EXPECT_EQ (values.at ("mode"), 0.0f);
    }
}

// Each factory preset, as a host finds it on the LV2 path: it carries the table's values as port
// values besides the state, so a host that sets only the ports gets the same sound; the plug-in
// plays what the ports then show. There is no preset that does nothing.
TEST (Lv2State, FactoryPresetsCarryTheirPortValues)
{
    host::framework();
    World w ({ TARNEL_PRESETS_LV2_BUNDLE });
    ASSERT_NE (w.plugin, nullptr);
    auto* presets = lilv_plugin_get_related (w.plugin, w.uri (LV2_PRESETS__Preset));
    EXPECT_EQ (lilv_nodes_size (presets), thrack::factoryPresets().size());
    lilv_nodes_free (presets);

    for (const auto& preset : thrack::factoryPresets())
    {
        SCOPED_TRACE (preset.name.toStdString());
        Instance full (w), portsOnly (w);
        ASSERT_TRUE (full && portsOnly);
        for (auto* lv2 : { &full, &portsOnly })
        {
            lv2->port ("thrack") = -90.0f, lv2->port ("delta") = 1.0f; // away from every preset
            lv2->run (64);
        }
        const auto uri = juce::String (lv2port::pluginUri) + "/presets/" + preset.slug();
        auto* node = lilv_new_uri (w.world, uri.toRawUTF8());
        lilv_world_load_resource (w.world, node);
        auto* state = lilv_state_new_from_world (w.world, &full.urids.mapFeature, node);
        auto* again = lilv_state_new_from_world (w.world, &portsOnly.urids.mapFeature, node);
        lilv_node_free (node);
        ASSERT_TRUE (state != nullptr && again != nullptr);
        EXPECT_EQ (lilv_state_get_num_properties (state), 1u) << "the processor's state";
        EXPECT_EQ (juce::String::fromUTF8 (lilv_state_get_label (state)), preset.name);
        ASSERT_TRUE (full.restore (state));
        full.run (64);
        std::map<juce::String, float> expected (preset.values.begin(), preset.values.end());
        expectValues (full, expected);

        lilv_state_emit_port_values (again, [] (const char* symbol, void* self, const void* value, uint32_t, uint32_t) {
            static_cast<Instance*> (self)->port (symbol) = *static_cast<const float*> (value);
        }, &portsOnly);
        lilv_state_free (again);
        portsOnly.run (64);
        EXPECT_EQ (largestDifference (runDemo (full, 4096), runDemo (portsOnly, 4096)), 0.0f);
    }
}

// --- lilv's and the LV2 SDK's own tools ----------------------------------------------------------

namespace
{
// A bundle built with the address sanitizer loads only into a host that starts its runtime first.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizedBundle = true;
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
constexpr bool sanitizedBundle = true;
 #else
constexpr bool sanitizedBundle = false;
 #endif
#else
constexpr bool sanitizedBundle = false;
#endif

// A tool this test needs is missing: a failure where CI installs it (CI is set there), else a skip.
#define LV2_TOOL_MISSING(why) \
    do \
    { \
        if (std::getenv ("CI") != nullptr) \
            FAIL() << why << " (CI installs it)"; \
        else \
            GTEST_SKIP() << why; \
    } while (false)

// A build for another processor, tested under an emulator (TARNEL_EMULATOR, e.g. qemu-aarch64):
// lilv's tools installed here are this machine's own programs, which cannot load its bundle.
#define SKIP_WHEN_EMULATED(tool) \
    do \
    { \
        if (const char* emulator = std::getenv ("TARNEL_EMULATOR"); emulator != nullptr && *emulator != 0) \
            GTEST_SKIP() << tool << " installed here cannot load a bundle built for the processor " << emulator << " emulates"; \
    } while (false)

bool haveTool (const char* tool)
{
    juce::ChildProcess which;
    return which.start (juce::StringArray { "sh", "-c", juce::String ("command -v ") + tool }) && which.waitForProcessToFinish (10000)
           && which.getExitCode() == 0;
}

// Runs a tool with LV2_PATH holding the built bundles (and the LV2 core bundles their descriptions
// refer to), and returns its exit code and output.
int runTool (const juce::StringArray& args, juce::String& output)
{
    const auto path = juce::File (lilvhost::bundlePath()).getParentDirectory().getFullPathName() + ":"
                      + juce::File (TARNEL_PRESETS_LV2_BUNDLE).getParentDirectory().getFullPathName() + ":/usr/lib/lv2";
    juce::StringArray command { "env", "LV2_PATH=" + path };
    command.addArray (args);
    juce::ChildProcess tool;
    if (! tool.start (command))
        return -1;
    output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (300000);
    return (int) tool.getExitCode();
}
} // namespace

// lilv's lv2apply (which offers a plug-in no feature at all and runs it sample by sample) renders
// the demo loop as tarnel-render does.
TEST (Lv2Tools, Lv2applyRendersTheDemoLoopAsTarnelRender)
{
    SKIP_WHEN_EMULATED ("lv2apply");
    if (! haveTool ("lv2apply"))
        LV2_TOOL_MISSING ("lv2apply (Debian's lilv-utils) is not installed");
    if (sanitizedBundle)
        GTEST_SKIP() << "a bundle built with the address sanitizer loads only into a host that starts its runtime";
    host::framework();
    const auto dry = juce::File::createTempFile (".wav"), out = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (dry), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (demoLoop(), 0, demoLoop().getNumSamples()));
    }
    juce::String output;
    EXPECT_EQ (runTool ({ "lv2apply", "-i", dry.getFullPathName(), "-o", out.getFullPathName(), "-c", "mode", "3", "-c", "amount", "35",
                          "-c", "thrack", "-45", "-c", "air", "1", "-c", "outGain", "-1.5", lv2port::pluginUri },
                        output),
               0)
        << output;
    const auto reference = tarnelRender ({ "--raw", "--mode", "vox", "--amount", "35", "--thrack", "-45", "--air", "--out-gain", "-1.5" });
    EXPECT_LE (largestDifference (readWav (out), reference), 1.0e-6f);
    dry.deleteFile();
    out.deleteFile();
}

TEST (Lv2Tools, Lv2benchRunsIt)
{
    SKIP_WHEN_EMULATED ("lv2bench");
    if (! haveTool ("lv2bench"))
        LV2_TOOL_MISSING ("lv2bench (Debian's lilv-utils) is not installed");
    if (sanitizedBundle)
        GTEST_SKIP() << "a bundle built with the address sanitizer loads only into a host that starts its runtime";
    juce::String output;
    EXPECT_EQ (runTool ({ "lv2bench", "-n", "48000", lv2port::pluginUri }, output), 0) << output;
    EXPECT_TRUE (output.contains (lv2port::pluginUri)) << output;
    EXPECT_FALSE (output.containsIgnoreCase ("skip") || output.containsIgnoreCase ("error")) << output;
}

// lv2_validate (lv2-dev, with sord_validate from sordi) checks the descriptions against the
// vocabularies of the LV2 core bundles. It takes the files' paths unquoted, so it is given them through links without
// spaces.
TEST (Lv2Tools, Lv2validateAcceptsBothBundles)
{
    if (! haveTool ("lv2_validate") || ! haveTool ("sord_validate"))
        LV2_TOOL_MISSING ("lv2_validate needs lv2-dev and sordi");
    const auto links = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tarnel-validate", "", false);
    ASSERT_TRUE (links.createDirectory());
    ASSERT_TRUE (juce::File (lilvhost::bundlePath()).createSymbolicLink (links.getChildFile ("plugin.lv2"), true));
    ASSERT_TRUE (juce::File (TARNEL_PRESETS_LV2_BUNDLE).createSymbolicLink (links.getChildFile ("presets.lv2"), true));
    juce::StringArray command { "lv2_validate" };
    for (const auto* bundle : { "plugin.lv2", "presets.lv2" })
        for (const auto& f : links.getChildFile (bundle).findChildFiles (juce::File::findFiles, false, "*.ttl"))
            command.add (links.getChildFile (bundle).getChildFile (f.getFileName()).getFullPathName());
    ASSERT_GT (command.size(), 20) << "the two bundles' descriptions";
    juce::String output;
    EXPECT_EQ (runTool (command, output), 0) << output;
    EXPECT_TRUE (output.contains ("Found 0 errors")) << output;
    EXPECT_FALSE (output.contains ("warning")) << output;
    links.deleteRecursively();
}
