#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/common/StateBlocks.h"

namespace
{
struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

class ProcessorTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The processors are locals of the test bodies,
    // so they are gone before the matching teardown ends the framework.
    static void SetUpTestSuite() { juce.reset (new Juce()); }
    static void TearDownTestSuite() { juce.reset(); }
    static std::unique_ptr<Juce> juce;

    // Takes the value in the parameter's own units, such as -58 for thrack, and normalises it,
    // because the notifying setter expects 0 to 1.
    static void set (ThrackAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }
    static float plain (ThrackAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }
};
std::unique_ptr<Juce> ProcessorTest::juce;

// The order matters: the tables of names, defaults, labels and saved values below are matched to
// these by index.
const char* const ids[] = { "mode", "amount", "thrack", "air", "inGain", "outGain", "gainMatch", "bypass", "delta" };
} // namespace

TEST_F (ProcessorTest, ParametersInHostOrderWithDefaultsAndSteps)
{
    ThrackAudioProcessor p;
    const auto& params = p.getParameters();
    const char* names[] = { "Drum", "Amount", "Thrack", "Air", "Input Gain", "Output Gain", "Gain Match", "Bypass", "Delta" };
    // Normalised, so 0.5 is the middle of a range: thrack and the two gains start at plain 0.
    const float normDefaults[] = { 0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f };
    const char* labels[] = { "", "%", "", "", "dB", "dB", "", "", "" };
    // Fatal on a mismatch, since the loop indexes the list up to 8.
    ASSERT_EQ (params.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        auto* rp = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (rp, nullptr);
        EXPECT_EQ (rp->getParameterID(), ids[i]);
        EXPECT_EQ (rp->getName (100), names[i]);
        EXPECT_FLOAT_EQ (rp->getDefaultValue(), normDefaults[i]) << ids[i];
        EXPECT_EQ (rp->getLabel(), labels[i]) << ids[i];
        EXPECT_TRUE (rp->isAutomatable());
        EXPECT_FALSE (rp->isMetaParameter());
        EXPECT_EQ (rp->getVersionHint(), 1);
    }
    // Five steps are the mode values 0 to 4; the default 0 shows as the first choice.
    EXPECT_EQ (params[0]->getNumSteps(), 5);
    EXPECT_EQ (params[0]->getCurrentValueAsText(), "Kick");

    // typed values snap to the step
    auto* inGain = p.parameters.getParameter ("inGain");
    EXPECT_NEAR (inGain->convertFrom0to1 (inGain->getValueForText ("12.34")), 12.3f, 1e-5f);
    auto* amount = p.parameters.getParameter ("amount");
    // 42.6 gives 43, so a typed value is rounded to the nearest step, not cut off.
    EXPECT_NEAR (amount->convertFrom0to1 (amount->getValueForText ("42.6")), 43.0f, 1e-5f);
    EXPECT_EQ (amount->getText (amount->convertTo0to1 (43.0f), 100), "43");
    EXPECT_EQ (inGain->getText (inGain->convertTo0to1 (12.3f), 100), "12.3");
}

TEST_F (ProcessorTest, IdentityLayoutsAndBypassParameter)
{
    ThrackAudioProcessor p;
    EXPECT_EQ (p.getName(), "VA Tarnel");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_FALSE (p.getProgramName (0).isEmpty());
    // The same object, not just an equal value: the host's own bypass control and automation of
    // "bypass" move one parameter.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
    EXPECT_STREQ (p.ioOutputId(), "outGain");
    EXPECT_TRUE (p.ioHasMatch());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    // Only mono to mono and stereo to stereo pass; equal layouts are not enough, as LCR and
    // disabled pairs show.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },      { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },   { Set::stereo(), Set::mono(), false },
        { Set::createLCR(), Set::createLCR(), false }, { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (ProcessorTest, LatencyFollowsTheSampleRate)
{
    ThrackAudioProcessor p;
    // The latency is 2.5 ms rounded to whole samples: 44100 Hz gives 110.25, so 110, and 88200 Hz
    // gives 220.5, so 221. The repeated 48000 shows that a later prepare brings it down again.
    const std::pair<double, int> rates[] = { { 44100.0, 110 }, { 48000.0, 120 }, { 96000.0, 240 }, { 88200.0, 221 }, { 192000.0, 480 }, { 48000.0, 120 } };
    for (auto [fs, latency] : rates)
    {
        p.prepareToPlay (fs, 512);
        EXPECT_EQ (p.getLatencySamples(), latency) << fs;
    }
}

TEST_F (ProcessorTest, StateRoundTripsAllNineValuesExactly)
{
    ThrackAudioProcessor a;
    // Each differs from its default, so a value lost on the way would show.
    const float values[] = { 3.0f, 37.0f, -58.0f, 1.0f, -7.3f, 12.9f, 1.0f, 1.0f, 1.0f };
    for (int i = 0; i < 9; ++i)
        set (a, ids[i], values[i]);

    juce::MemoryBlock block;
    a.getStateInformation (block);
    // JUCE's binary XML form has four magic bytes, four of length, then text and a closing null;
    // more than nine bytes means there is some text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);

    ThrackAudioProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (plain (b, ids[i]), plain (a, ids[i])) << ids[i];

    // and a fresh instance round-trips its defaults
    ThrackAudioProcessor c, d;
    // Moved off its default first, so the 0 read at the end can only come from the loaded block.
    set (d, "thrack", 50.0f);
    juce::MemoryBlock fresh;
    c.getStateInformation (fresh);
    d.setStateInformation (fresh.getData(), (int) fresh.getSize());
    EXPECT_EQ (plain (d, "thrack"), 0.0f);
}

TEST_F (ProcessorTest, BadStateBlocksChangeNothing)
{
    using stateblocks::blockFor;
    const juce::String goodXml = stateblocks::thrackMinus40Xml();

    ThrackAudioProcessor p;
    set (p, "thrack", 25.0f);
    set (p, "mode", 2.0f);
    p.parameters.state.setProperty ("darkMode", true, nullptr);
    for (const auto& [what, b] : stateblocks::brokenBlocks())
    {
        SCOPED_TRACE (what);
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (plain (p, "thrack"), 25.0f);
        EXPECT_EQ (plain (p, "mode"), 2.0f);
        EXPECT_TRUE (p.parameters.state.hasProperty ("darkMode"));
    }
    p.setStateInformation (nullptr, 100);

    // Accepted variants: a lower-case root, and a stored length past the end of the block.
    auto lower = blockFor ("<state><PARAM id=\"thrack\" value=\"-40\"/></state>");
    p.setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_EQ (plain (p, "thrack"), -40.0f);
    EXPECT_FALSE (p.parameters.state.hasProperty ("darkMode")); // went with the old tree

    auto longer = blockFor (goodXml.replace ("-40", "-41"), 100000);
    p.setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_EQ (plain (p, "thrack"), -41.0f);

    // out-of-range values are brought into range by the parameter; one that is not a number
    // takes the default, and the audio stays finite (an element of another name has no effect)
    auto wild = blockFor ("<STATE><PARAM id=\"inGain\" value=\"99\"/></STATE>");
    p.setStateInformation (wild.getData(), (int) wild.getSize());
    EXPECT_EQ (plain (p, "inGain"), 24.0f);
    p.prepareToPlay (48000.0, 512);
    for (const char* notANumber : { "nan", "-NaN", " nan", "0\" value=\"nan24" })
    {
        auto damaged = blockFor (juce::String ("<STATE><PARAM id=\"inGain\" value=\"") + notANumber + "\"/><P1 id=\"thrack\" value=\"" + notANumber + "\"/></STATE>");
        p.setStateInformation (damaged.getData(), (int) damaged.getSize());
        EXPECT_EQ (plain (p, "inGain"), 0.0f) << notANumber;
        EXPECT_EQ (plain (p, "thrack"), 0.0f) << notANumber; // no "PARAM" element: the default
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 3; ++b)
        {
            for (int i = 0; i < 512; ++i)
                audio.setSample (0, i, 0.5f), audio.setSample (1, i, -0.5f);
            p.processBlock (audio, midi);
        }
        EXPECT_TRUE (std::isfinite (audio.getMagnitude (0, 512))) << notANumber;
    }
}

// The framework reads an overlong form as the character it stands for but sizes the name it keeps
// by that character, cutting the form in half: had the block been taken, the state written next
// would hold a lone byte no XML reader takes, and no host could hand it back.
TEST_F (ProcessorTest, AStoredStateReadsBackAfterAnOverlongName)
{
    ThrackAudioProcessor p;
    for (const auto& block : { stateblocks::overlongNameBlock(), stateblocks::blockFor (stateblocks::plainNameXml()) })
        p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (plain (p, "thrack"), -40.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByName ("PAr"), nullptr);
}

// A damaged block whatever it holds: each parameter ends finite and in range, and the state stored
// next holds, once, the very value the plug-in reports, so a second restore gives the same again.
// The framework's tree keeps the first of repeated attributes, and a parameter takes its value from
// the last "PARAM" element holding its id; an element of another name has no effect and is not
// stored again (one flipped bit turns "PARAM" into "PARBM").
TEST_F (ProcessorTest, DamagedValuesAreReportedAndStoredAlike)
{
    struct Case
    {
        const char* elements;
        const char* id;
        float expected;
    };
    const Case cases[] = {
        { "<PARAM id=\"thrack\" value=\"nan\" value=\"10\"/>", "thrack", 0.0f },
        { "<PARAM id=\"thrack\" value=\"10\" value=\"nan\"/>", "thrack", 10.0f },
        { "<PARAM id=\"amount\" value=\"nan\" value=\"10\"/>", "amount", 0.0f },
        { "<PARAM id=\"amount\" value=\"10\" value=\"nan\"/>", "amount", 10.0f },
        { "<PARBM id=\"air\" value=\"1\"/>", "air", 0.0f },
        { "<P1 id=\"amount\" value=\"10\"/>", "amount", 0.0f }, // no "PARAM" element: the default
        { "<PARAM id=\"amount\" value=\"10\"/><param id=\"amount\" value=\"20\"/>", "amount", 10.0f },
        { "<PARAM id=\"thrack\" value=\"10\"/><PARAM id=\"thrack\" value=\"nan\"/>", "thrack", 0.0f },
        { "<PARAM id=\"thrack\" value=\"nan\"/><X id=\"thrack\" value=\"10\"/>", "thrack", 0.0f },
        { "<PARAM id=\"thrack\" value=\"-7\"/><PARAM id=\"thrack\" value=\"300\"/><Y/>", "thrack", 100.0f },
        { "<PARAM id=\"thrack\" value=\"inf\"/>", "thrack", 100.0f },
        { "<PARAM id=\"thrack\" value=\"-inf\"/>", "thrack", -100.0f },
        { "<PARAM id=\"thrack\" value=\"1e39\"/>", "thrack", 100.0f }, // beyond a float
        { "<PARAM id=\"inGain\" value=\"-1e300\"/>", "inGain", -24.0f },
        { "<PARAM id=\"thrack\" value=\"abc\"/>", "thrack", 0.0f },
        { "<PARAM id=\"thrack\" value=\"12.4 dB\"/>", "thrack", 12.0f },
        { "<PARAM id=\"mode\" value=\"2.6\"/>", "mode", 3.0f },
        { "<PARAM id=\"mode\" value=\"-1e9\"/>", "mode", 0.0f },
        { "<PARAM id=\"thrack\" id=\"amount\" value=\"40\"/>", "thrack", 40.0f },
        { "<PARAM id=\"thrack\" id=\"amount\" value=\"40\"/>", "amount", 0.0f }, // no element: the default
        { "<PARAM id=\"thrack\" base64:value=\"AAAA\"/>", "thrack", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.elements);
        ThrackAudioProcessor p;
        set (p, "thrack", 25.0f);
        set (p, "amount", 60.0f);
        set (p, "mode", 2.0f);
        const auto block = stateblocks::blockFor (juce::String ("<STATE a=\"1\" a=\"2\">") + c.elements + "</STATE>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (plain (p, c.id), c.expected) << c.id;

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("a"), "1");
        ThrackAudioProcessor again;
        again.setStateInformation (saved.getData(), (int) saved.getSize());
        for (const char* id : ids)
        {
            const auto* param = p.parameters.getParameter (id);
            EXPECT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f) << id;
            int elements = 0;
            for (auto* e : xml->getChildIterator())
                if (e->getStringAttribute ("id") == id)
                {
                    ++elements;
                    EXPECT_EQ ((float) e->getDoubleAttribute ("value"), plain (p, id)) << id;
                }
            EXPECT_EQ (elements, 1) << id;
            EXPECT_EQ (plain (again, id), plain (p, id)) << id;
        }
    }
}
