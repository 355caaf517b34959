/*
 * Loads the built VST3 bundle as a host does and checks what comes across that boundary:
 * description, buses, parameters, latency, saved state and audio. Where exact results matter, the
 * same steps also run on a ThrackAudioProcessor linked into this binary, and the two must agree
 * exactly. The plug-in's changes can reach the host side late, so the tests settle or wait for an
 * expected latency before they judge. The recurring order is values first, then prepareToPlay, the
 * wait, and blocks processed in place.
 */
#include "HostFixture.h"
#include "tests/common/StateBlocks.h"

using host::loadVst3;

TEST (Vst3Host, IdentityBusesAndProgramsAsAHostSeesThem)
{
    juce::PluginDescription d;
    auto p = loadVst3 (48000.0, 512, &d);
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (d.name, "VA Tarnel");
    EXPECT_EQ (d.manufacturerName, "Velmora Audio");
    EXPECT_EQ (d.version, "0.9.4");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");

    EXPECT_EQ (p->getName(), "VA Tarnel");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);

    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p->getMainBusNumOutputChannels(), 2);

    EXPECT_TRUE (host::setLayout (*p, 1));
    EXPECT_EQ (p->getMainBusNumInputChannels(), 1);
    EXPECT_TRUE (host::setLayout (*p, 2));
    // Mono and stereo are accepted when input and output match; one channel in and two out must be
    // refused, or a host could pick a layout with no input for the second channel.
    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p->checkBusesLayoutSupported (monoToStereo));
}

TEST (Vst3Host, NineParametersWithRangesStepsDefaultsAndLabels)
{
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    // One row per parameter in the order the plug-in publishes them, since the loop pairs rows and
    // parameters by index. normDefault is on the host's 0 to 1 scale: thrack runs from -100 to
    // 100, so its default of 0 sits at 0.5, as 0 dB does between -24 and 24.
    struct Expected { const char* id; const char* name; int steps; float normDefault; const char* label; const char* text; const char* lowest; const char* highest; };
    const Expected expected[] = {
        { "mode", "Drum", 5, 0.0f, "", "Kick", "Kick", "Vox 2" },
        { "amount", "Amount", 101, 0.0f, "%", "0", "0", "100" },
        { "thrack", "Thrack", 201, 0.5f, "", "0", "-100", "100" },
        { "air", "Air", 2, 0.0f, "", "Off", "Off", "On" },
        { "inGain", "Input Gain", 481, 0.5f, "dB", "0.0", "-24.0", "24.0" },
        { "outGain", "Output Gain", 481, 0.5f, "dB", "0.0", "-24.0", "24.0" },
        { "gainMatch", "Gain Match", 2, 0.0f, "", "Off", "Off", "On" },
        { "bypass", "Bypass", 2, 0.0f, "", "Off", "Off", "On" },
        { "delta", "Delta", 2, 0.0f, "", "Off", "Off", "On" },
    };
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 9);
    for (int i = 0; i < 9; ++i)
    {
        auto* hp = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hp, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (hp->getName (100), e.name);
        // A VST3 host learns the steps of the choice and the switches; the floats are continuous
        // there and their steps show in the texts.
        if (e.steps <= 5)
        {
            EXPECT_EQ (hp->getNumSteps(), e.steps) << e.id;
        }
        EXPECT_FLOAT_EQ (hp->getDefaultValue(), e.normDefault) << e.id;
        EXPECT_FLOAT_EQ (hp->getValue(), e.normDefault) << e.id;
        EXPECT_EQ (hp->getLabel(), e.label) << e.id;
        EXPECT_TRUE (hp->getCurrentValueAsText().equalsIgnoreCase (e.text)) << e.id << ": " << hp->getCurrentValueAsText();
        // the ends of the range, as the host's automation lane labels them
        EXPECT_TRUE (hp->getText (0.0f, 100).equalsIgnoreCase (e.lowest)) << e.id << ": " << hp->getText (0.0f, 100);
        EXPECT_TRUE (hp->getText (1.0f, 100).equalsIgnoreCase (e.highest)) << e.id << ": " << hp->getText (1.0f, 100);
        EXPECT_TRUE (hp->isAutomatable());
    }
    // the text of a set value, as a host's automation lane shows it
    params[4]->setValueNotifyingHost ((12.3f + 24.0f) / 48.0f);
    // The gain maps back as 0.75625 * 48 - 24 = 12.3, shown with one decimal.
    EXPECT_EQ (params[4]->getCurrentValueAsText(), "12.3");
    params[1]->setValueNotifyingHost (0.426f);
    // 0.426 is 42.6 on the 0 to 100 scale, and the text shows the nearest whole step, 43.
    EXPECT_EQ (params[1]->getCurrentValueAsText(), "43");
    params[0]->setValueNotifyingHost (0.5f);
    // Five choices span 0 to 1, so 0.5 is index 0.5 * 4 = 2, the third one.
    EXPECT_EQ (params[0]->getCurrentValueAsText(), "Toms");

    ASSERT_NE (p->getBypassParameter(), nullptr);
    EXPECT_EQ (p->getBypassParameter()->getName (100), "Bypass");
    // Compares pointers: the bypass the host finds by its role must be the same object as the
    // eighth parameter, so that both ways of switching it move one value.
    EXPECT_EQ (p->getBypassParameter(), params[7]);
}

TEST (Vst3Host, LatencyFollowsTheSampleRateBothWays)
{
    auto p = loadVst3 (44100.0, 512);
    ASSERT_NE (p, nullptr);
    // Each latency is about 2.5 ms in whole samples: 44100 * 0.0025 = 110.25 gives 110, and 96000
    // * 0.0025 gives 240. The rates climb and come back down, so a latency that grows but fails to
    // shrink would show.
    const std::pair<double, int> rates[] = { { 44100.0, 110 }, { 48000.0, 120 }, { 96000.0, 240 }, { 48000.0, 120 }, { 44100.0, 110 } };
    for (auto [fs, latency] : rates)
    {
        p->releaseResources();
        p->setRateAndBufferSizeDetails (fs, 512);
        p->prepareToPlay (fs, 512);
        // The new latency may arrive after prepareToPlay has returned, hence the wait; the check
        // after it decides. The init-capture copies the value because C++17 lambdas cannot capture
        // a structured binding by name.
        host::settleUntil ([&, expected = latency] { return p->getLatencySamples() == expected; });
        EXPECT_EQ (p->getLatencySamples(), latency) << fs;
    }
}

TEST (Vst3Host, StateSavedByOneInstanceLoadsIntoAFreshOne)
{
    auto a = loadVst3();
    ASSERT_NE (a, nullptr);
    // Each value differs from its parameter's default, so one that is missing from the state stays
    // at its default in the fresh instance and fails the comparison.
    const std::pair<const char*, float> values[] = { { "mode", 4.0f }, { "amount", 63.0f }, { "thrack", -27.0f }, { "air", 1.0f },
                                                     { "inGain", 4.7f }, { "outGain", -11.2f }, { "gainMatch", 1.0f },
                                                     { "bypass", 1.0f }, { "delta", 1.0f } };
    for (auto [id, v] : values)
        host::setPlain (*a, id, v);

    juce::MemoryBlock state;
    a->getStateInformation (state);

    auto b = loadVst3();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (b->getParameters()[i]->getValue(), a->getParameters()[i]->getValue()) << i;

    // The same values reach the processor itself: the block it writes loads into a direct instance.
    ThrackAudioProcessor direct;
    // Declared outside the inner scope so that the block outlives the processor that wrote it:
    // source is gone before direct loads. Comparing direct with b then ties the direct route to
    // the hosted one.
    juce::MemoryBlock fromDirect;
    {
        ThrackAudioProcessor source;
        for (auto [id, v] : values)
            host::setPlain (source, id, v);
        source.getStateInformation (fromDirect);
    }
    direct.setStateInformation (fromDirect.getData(), (int) fromDirect.getSize());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (direct.getParameters()[i]->getValue(), b->getParameters()[i]->getValue()) << i;
}

namespace
{
// Processes `blocks` blocks of drum material through both processors with the same settings and
// returns the largest absolute difference seen.
float compareHostedWithDirect (int channels, double fs, int blockSize, const std::vector<std::pair<const char*, float>>& settings,
                               int blocks = 60)
{
    auto hosted = loadVst3 (fs, blockSize);
    // A function that returns a value cannot use ASSERT_NE, so a failed load comes back as a huge
    // difference, which the caller's check for 0 rejects.
    if (hosted == nullptr)
        return 1.0e9f;
    ThrackAudioProcessor direct;
    // The casts give both list entries one type, without which the braced list would not compile.
    // Both processors then go through the same calls in the same order, layout and values before
    // prepareToPlay, so that they start from equal states.
    for (juce::AudioProcessor* p : { (juce::AudioProcessor*) hosted.get(), (juce::AudioProcessor*) &direct })
    {
        EXPECT_TRUE (host::setLayout (*p, channels));
        for (auto [id, v] : settings)
            host::setPlain (*p, id, v);
        p->setRateAndBufferSizeDetails (fs, blockSize);
        p->prepareToPlay (fs, blockSize);
    }
    // The direct instance has its latency as soon as it is prepared, while the hosted one may
    // learn it later, so the direct value is the target to wait for.
    host::settleUntil ([&] { return hosted->getLatencySamples() == direct.getLatencySamples(); });
    EXPECT_EQ (hosted->getLatencySamples(), direct.getLatencySamples());

    return host::largestDifference (*hosted, direct, channels, fs, blockSize, blocks);
}
} // namespace

TEST (Vst3Host, AudioThroughTheBundleEqualsTheProcessorLinkedDirectly)
{
    struct Case { int channels; double fs; int block; std::vector<std::pair<const char*, float>> settings; };
    // The cases cover neutral settings, shaping in both directions, three sample rates, four block
    // sizes less one repeat, and mono. With an empty list the parameters stay at their defaults.
    const std::vector<Case> cases = {
        { 2, 48000.0, 512, {} },
        { 2, 48000.0, 512, { { "thrack", 100.0f } } },
        { 2, 44100.0, 256, { { "thrack", -100.0f }, { "amount", 100.0f }, { "air", 1.0f } } },
        { 1, 96000.0, 128, { { "thrack", 60.0f }, { "mode", 2.0f }, { "amount", 50.0f } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compareHostedWithDirect (c.channels, c.fs, c.block, c.settings), 0.0f)
            << c.channels << " ch at " << c.fs << " Hz, block " << c.block;
}

TEST (Vst3Host, HostBypassGivesTheAlignedDrySignalWithoutAClick)
{
    const double fs = 48000.0;
    auto p = loadVst3 (fs, 256);
    ASSERT_NE (p, nullptr);
    // Full thrack and a 6 dB cut keep the processed signal well away from the dry one, so a bypass
    // that did nothing would fail the sample comparison.
    host::setPlain (*p, "thrack", 100.0f);
    host::setPlain (*p, "outGain", -6.0f);
    p->prepareToPlay (fs, 256);
    host::settleUntil ([&] { return p->getLatencySamples() == 120; });
    const int latency = p->getLatencySamples();
    ASSERT_EQ (latency, 120);

    // Smooth material, so that a click stands out: any step beyond what the signal itself makes.
    const int blocks = 200, total = blocks * 256;
    juce::AudioBuffer<float> dry (2, total), out (2, total);
    for (int i = 0; i < total; ++i)
    {
        // The two sines are steepest together at 0.6 * 2 pi * 55 / 48000 + 0.25 * 2 pi * 440 /
        // 48000, about 0.0187 per sample. Channel 1 is scaled by 0.8, so swapped channels would
        // show as well.
        const double t = i / fs, twoPi = 2.0 * juce::MathConstants<double>::pi;
        const float v = (float) (0.6 * std::sin (twoPi * 55.0 * t) + 0.25 * std::sin (twoPi * 440.0 * t));
        dry.setSample (0, i, v);
        dry.setSample (1, i, 0.8f * v);
    }
    // Blocks are processed in place in out, so dry keeps the untouched input for the comparisons.
    out.makeCopyOf (dry);
    juce::MidiBuffer midi;
    auto* bypass = p->getBypassParameter();
    for (int b = 0; b < blocks; ++b)
    {
        // The switches fall on samples 60 * 256 = 15360 and 140 * 256 = 35840, each set before its
        // block is processed. The 384 samples skipped further down are 8 ms at 48 kHz.
        if (b == 60) bypass->setValueNotifyingHost (1.0f);
        if (b == 140) bypass->setValueNotifyingHost (0.0f);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * 256, 256);
        p->processBlock (view, midi);
    }
    // fully bypassed from 8 ms after the switch until it is switched back: the aligned dry signal
    for (int c = 0; c < 2; ++c)
        for (int i = 60 * 256 + 384; i < 140 * 256; ++i)
            ASSERT_EQ (out.getSample (c, i), dry.getSample (c, i - latency)) << i;
    // no step larger than the material itself makes, through both switches (after the onset)
    float largestDry = 0.0f, largestOut = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 40 * 256; i < total; ++i)
        {
            largestDry = std::max (largestDry, std::abs (dry.getSample (c, i) - dry.getSample (c, i - 1)));
            largestOut = std::max (largestOut, std::abs (out.getSample (c, i) - out.getSample (c, i - 1)));
        }
    // With a dry step of about 0.0187 the limit is about 0.023, which leaves a little room for the
    // shaping and the crossfades.
    EXPECT_LT (largestOut, 1.25f * largestDry);
}

TEST (Vst3Host, BadStateBlocksFromTheHostChangeNothing)
{
    // A host hands the plug-in whatever its project file holds: each broken block reaches the
    // plug-in through the component's own state call and leaves every value as it was.
    auto p = loadVst3();
    ASSERT_NE (p, nullptr);
    // Three values away from their defaults, so a bad block that resets the parameters is caught
    // as well as one that loads wrong values.
    host::setPlain (*p, "thrack", 25.0f);
    host::setPlain (*p, "mode", 2.0f);
    host::setPlain (*p, "inGain", -5.5f);
    host::settle();

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (hostXml, nullptr);
    ASSERT_NE (hostXml->getChildByName ("IComponent"), nullptr);
    auto withComponentState = [&] (const juce::MemoryBlock& block)
    {
        // Works on a copy of the saved wrapper, so each block is put into an otherwise intact host
        // state and nothing carries over from the previous one.
        juce::XmlElement xml (*hostXml);
        auto* component = xml.getChildByName ("IComponent");
        // The old text has to go first; otherwise the new block would be appended to the saved one
        // and the two read as one string.
        component->deleteAllTextElements();
        component->addTextElement (block.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (xml, out);
        return out;
    };
    const auto& params = p->getParameters();
    std::vector<float> before;
    for (auto* param : params)
        before.push_back (param->getValue());
    for (const auto& [what, block] : stateblocks::brokenBlocks())
    {
        const auto state = withComponentState (block);
        p->setStateInformation (state.getData(), (int) state.getSize());
        // Gives a late change time to arrive; comparing at once could pass before it showed.
        host::settle();
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (params[i]->getValue(), before[(size_t) i]) << what << ", parameter " << i;
    }

    // The same path with a sound block does reach the plug-in.
    const auto good = withComponentState (stateblocks::blockFor (stateblocks::thrackMinus40Xml()));
    // Without this the test would also pass if withComponentState built something the plug-in
    // never received. Here thrack has to move from 25 to -40.
    p->setStateInformation (good.getData(), (int) good.getSize());
    host::settle();
    EXPECT_EQ (params[2]->getCurrentValueAsText(), "-40");
}

TEST (Vst3Host, DeltaAtNeutralSettingsIsSilent)
{
    auto p = loadVst3 (44100.0, 512);
    ASSERT_NE (p, nullptr);
    host::setPlain (*p, "delta", 1.0f);
    // Prepared again with delta already set, because silence is demanded from the first block on.
    // At neutral settings the processed signal equals the aligned dry one, so their difference is
    // exactly 0 and no tolerance is needed.
    p->prepareToPlay (44100.0, 512);
    host::settle();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    long long clock = 0;
    for (int b = 0; b < 50; ++b)
    {
        host::fillDrums (buffer, clock, 44100.0);
        p->processBlock (buffer, midi);
        ASSERT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    }
}

// Another build of the bundle (made with the other JUCE version, say) next to this build's, as a
// project meets them when it moves between machines: each loads the other's saved state, and both
// give the same audio, sample for sample. Runs when TARNEL_OTHER_VST3 names that other bundle.
TEST (Vst3Host, AnotherBuildLoadsThisOnesStateAndSoundsTheSame)
{
    const char* other = std::getenv ("TARNEL_OTHER_VST3");
    // Reports the test as skipped instead of passed, so a run without a second bundle does not
    // look like a successful comparison.
    if (other == nullptr)
        GTEST_SKIP() << "TARNEL_OTHER_VST3 names no other build of the bundle";

    using Settings = std::vector<std::pair<const char*, float>>;
    const Settings cases[] = {
        { { "mode", 4.0f }, { "amount", 63.0f }, { "thrack", -27.0f }, { "air", 1.0f }, { "inGain", 4.7f } },
        { { "mode", 1.0f }, { "thrack", 80.0f }, { "outGain", -11.2f }, { "gainMatch", 1.0f }, { "delta", 1.0f } },
    };
    for (bool oursFirst : { true, false })
    {
        SCOPED_TRACE (oursFirst ? "this build's state into the other" : "the other's state into this build");
        const auto& settings = cases[oursFirst ? 0 : 1];
        // Declared before the two instances, so it is destroyed after them.
        juce::VST3PluginFormat format;
        auto ours = host::instantiate (format, TARNEL_VST3_BUNDLE, 48000.0, 256, nullptr);
        auto theirs = host::instantiate (format, other, 48000.0, 256, nullptr);
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);
        auto& from = oursFirst ? *ours : *theirs;
        auto& to = oursFirst ? *theirs : *ours;

        for (auto [id, v] : settings)
            host::setPlain (from, id, v);
        juce::MemoryBlock state;
        from.getStateInformation (state);
        to.setStateInformation (state.getData(), (int) state.getSize());
        // Covers all nine parameters, including those the case leaves out, which must agree at
        // their defaults.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (to.getParameters()[i]->getValue(), from.getParameters()[i]->getValue()) << i;

        // Preparing both after the state is loaded starts them from the same point; the comparison
        // then covers 400 * 256 = 102400 samples, a little over two seconds.
        for (auto* p : { &from, &to })
        {
            p->setRateAndBufferSizeDetails (48000.0, 256);
            p->prepareToPlay (48000.0, 256);
        }
        EXPECT_EQ (host::largestDifference (from, to, 2, 48000.0, 256, 400), 0.0f);
    }
}
