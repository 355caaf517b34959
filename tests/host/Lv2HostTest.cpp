// The LV2 bundle as an LV2 host sees it (JUCE's LV2 hosting, with its own lilv), against the VST3.
#include "HostFixture.h"

#include <cstdlib>

namespace
{
// The LV2 bundle under test: this build's, or an installed one named by TARNEL_LV2 (as TARNEL_VST3
// names an installed VST3 bundle), for example "/usr/lib/lv2/VA Tarnel.lv2".
juce::String lv2Path()
{
    if (auto* env = std::getenv ("TARNEL_LV2"))
        return env;
    return TARNEL_LV2_BUNDLE;
}

// The plug-in, found by its URI among the bundles the format's one scan saw.
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double fs, int block, juce::PluginDescription* descriptionOut = nullptr)
{
    const auto format = host::lv2FormatSeeing ({ juce::File (lv2Path()) });
    return host::instantiate (*format, "https://velmora.audio/plugins/tarnel", fs, block, descriptionOut);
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

// Prepares the plug-in at 48 kHz in blocks of 256 with Thrack fully up, and sizes `dry` and `out`
// to `blocks` blocks of the same drums (`out` to be processed in place).
void prepareWithDrums (juce::AudioProcessor& lv2, int blocks, juce::AudioBuffer<float>& dry, juce::AudioBuffer<float>& out)
{
    lv2.setRateAndBufferSizeDetails (48000.0, 256);
    lv2.prepareToPlay (48000.0, 256);
    byName (lv2, "Thrack")->setValueNotifyingHost (1.0f);
    dry.setSize (2, blocks * 256);
    long long clock = 0;
    host::fillDrums (dry, clock, 48000.0);
    out.makeCopyOf (dry);
}
} // namespace

// Runs the same drum material through the LV2 and the VST3 with the same settings and returns the
// largest difference. JUCE's LV2 host prepares by starting a fresh instance (prepared on
// instantiation, as the framework's LV2 wrapper does) and hands parameter values over with the
// first run; so both are prepared first and given their settings afterwards, as a host does when
// automation starts with playback.
static float lv2AgainstVst3 (const std::vector<std::pair<int, float>>& settings)
{
    auto lv2 = loadLv2 (48000.0, 256);
    auto vst3 = host::loadVst3 (48000.0, 256);
    if (lv2 == nullptr || vst3 == nullptr)
        return 1.0e9f;
    const char* names[] = { "Drum", "Amount", "Thrack", "Air", "Input Gain", "Output Gain", "Gain Match", "Bypass", "Delta" };
    for (juce::AudioProcessor* p : { (juce::AudioProcessor*) lv2.get(), (juce::AudioProcessor*) vst3.get() })
    {
        p->setRateAndBufferSizeDetails (48000.0, 256);
        p->prepareToPlay (48000.0, 256);
    }
    for (auto [index, value] : settings)
    {
        vst3->getParameters()[index]->setValueNotifyingHost (value);
        byName (*lv2, names[index])->setValueNotifyingHost (value);
    }
    return host::largestDifference (*lv2, *vst3, 2, 48000.0, 256, 200);
}

TEST (Lv2Host, IdentityParametersAndLatencyMatchTheVst3)
{
    juce::PluginDescription d;
    auto lv2 = loadLv2 (48000.0, 256, &d);
    ASSERT_NE (lv2, nullptr);
    EXPECT_EQ (d.name, "VA Tarnel");
    EXPECT_EQ (d.manufacturerName, "Velmora Audio");
    EXPECT_EQ (lv2->getName(), "VA Tarnel");
    EXPECT_EQ (lv2->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (lv2->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (lv2->acceptsMidi());

    auto vst3 = host::loadVst3 (48000.0, 256);
    ASSERT_NE (vst3, nullptr);
    const char* names[] = { "Drum", "Amount", "Thrack", "Air", "Input Gain", "Output Gain", "Gain Match", "Bypass", "Delta" };
    for (int i = 0; i < 9; ++i)
    {
        auto* a = byName (*lv2, names[i]);
        ASSERT_NE (a, nullptr) << names[i];
        auto* b = vst3->getParameters()[i];
        EXPECT_FLOAT_EQ (a->getDefaultValue(), b->getDefaultValue()) << names[i];
        EXPECT_FLOAT_EQ (a->getValue(), b->getValue()) << names[i];
        EXPECT_EQ (a->getNumSteps() < 100, b->getNumSteps() < 100) << names[i]; // discrete on both or on neither
        // the same settings read the same (LV2 hosts print plain numbers without the step's decimals)
        const float probe = (i == 3 || i >= 6) ? 1.0f : 0.25f; // the switches on, the others a quarter up
        a->setValueNotifyingHost (probe);
        b->setValueNotifyingHost (probe);
        EXPECT_EQ (a->getCurrentValueAsText().trimCharactersAtEnd (".0"), b->getCurrentValueAsText().trimCharactersAtEnd (".0")) << names[i];
    }

    // what a host's drop-down sends for each voicing is that voicing's choice
    const char* voicings[] = { "Kick", "Snare", "Toms", "Vox", "Vox 2" };
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (byName (*lv2, "Drum")->getValueForText (voicings[i]), (float) i / 4.0f) << voicings[i];

    // An LV2 host reads the latency port back after a run.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (double fs : { 44100.0, 96000.0 })
    {
        lv2->setRateAndBufferSizeDetails (fs, 256);
        lv2->prepareToPlay (fs, 256);
        buffer.clear();
        lv2->processBlock (buffer, midi);
        host::settleUntil ([&] { return lv2->getLatencySamples() == (int) std::lround (fs * 0.0025); });
        EXPECT_EQ (lv2->getLatencySamples(), (int) std::lround (fs * 0.0025)) << fs;
    }
}

TEST (Lv2Host, OutputEqualsTheVst3ForTheSameSettings)
{
    // indices in host order: 0 Drum, 1 Amount, 2 Thrack, 3 Air, 4 In, 5 Out, 6 Match, 7 Bypass, 8 Delta
    const std::vector<std::vector<std::pair<int, float>>> cases = {
        {},
        { { 0, 0.25f }, { 2, 0.2f }, { 4, (3.0f + 24.0f) / 48.0f }, { 6, 1.0f } },
        { { 2, 1.0f }, { 5, 0.4f } },
        { { 0, 0.5f }, { 1, 0.7f }, { 2, 0.2f }, { 3, 1.0f }, { 8, 1.0f } },
        { { 0, 1.0f }, { 1, 1.0f }, { 2, 0.0f }, { 3, 1.0f }, { 6, 1.0f } },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ (lv2AgainstVst3 (cases[i]), 0.0f) << "case " << i;
}

TEST (Lv2Host, BypassByThePluginsSwitchAndByTheHostsEnabledPort)
{
    // Either way the output becomes the drum loop delayed by exactly the latency (after the 8 ms
    // fade) and comes back processed when bypass ends; the plug-in's own switch stays where the
    // host put it, and nothing is reported back to the host while nobody touches it.
    for (bool byHost : { false, true })
    {
        SCOPED_TRACE (byHost ? "host's bypass (enabled port)" : "plug-in's Bypass");
        auto lv2 = loadLv2 (48000.0, 256);
        ASSERT_NE (lv2, nullptr);
        ASSERT_NE (lv2->getBypassParameter(), nullptr);
        auto* own = byName (*lv2, "Bypass");
        ASSERT_NE (own, nullptr);
        auto* bypass = byHost ? lv2->getBypassParameter() : own;

        struct Counter : juce::AudioProcessorParameter::Listener
        {
            void parameterValueChanged (int, float) override { ++changes; }
            void parameterGestureChanged (int, bool) override {}
            int changes = 0;
        } counter;

        const int blocks = 220, total = blocks * 256; // hits at 0, 0.5 and 1 s (block 187.5)
        juce::AudioBuffer<float> dry, out;
        prepareWithDrums (*lv2, blocks, dry, out);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            if (b == 20)
                own->addListener (&counter);
            if (b == 40)
                own->removeListener (&counter);
            if (b == 60)
                bypass->setValueNotifyingHost (1.0f);
            if (b == 120)
                bypass->setValueNotifyingHost (0.0f);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * 256, 256);
            lv2->processBlock (view, midi);
            if (b == 100)
            {
                EXPECT_EQ (own->getValue(), byHost ? 0.0f : 1.0f) << "the plug-in's switch is left as it was set";
            }
        }
        EXPECT_EQ (counter.changes, 0) << "reports of an unchanged Bypass";
        float bypassedError = 0.0f, processedDifference = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 60 * 256 + 384 + 256; i < 120 * 256; ++i)
                bypassedError = std::max (bypassedError, std::abs (out.getSample (c, i) - dry.getSample (c, i - 120)));
            for (int i = 130 * 256; i < total; ++i)
                processedDifference = std::max (processedDifference, std::abs (out.getSample (c, i) - dry.getSample (c, i - 120)));
        }
        EXPECT_EQ (bypassedError, 0.0f);
        EXPECT_GT (processedDifference, 0.05f) << "processing resumes";
    }
}

TEST (Lv2Host, PreparedWhileTheHostBypassesStartsFullyBypassed)
{
    // The "enabled" port off from the start: the very first block is the dry input delayed by
    // the latency, as in a VST3 prepared while bypassed, and not a fade out of the processed sound.
    auto lv2 = loadLv2 (48000.0, 256);
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (lv2->getBypassParameter(), nullptr);
    // The plug-in is prepared when the host instantiates it (here in prepareToPlay); the port
    // values reach it with the first run.
    const int blocks = 8, total = blocks * 256;
    juce::AudioBuffer<float> dry, out;
    prepareWithDrums (*lv2, blocks, dry, out);
    lv2->getBypassParameter()->setValueNotifyingHost (1.0f);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * 256, 256);
        lv2->processBlock (view, midi);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            ASSERT_EQ (out.getSample (c, i), i < 120 ? 0.0f : dry.getSample (c, i - 120)) << c << " " << i;
}
