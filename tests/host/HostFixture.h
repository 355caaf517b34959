#pragma once

// Loads the built plug-in the way a DAW does, through JUCE's VST3 hosting, next to a processor
// linked straight into the test, so both can be fed the same audio.

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/PluginProcessor.h"
#include "tests/common/VirtualDisplay.h"

namespace host
{
// The framework lives from before the first test to after the last one (and is torn down before
// static destruction starts).
class FrameworkEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        uitest::prepareVirtualDisplay(); // before this process or a loaded plug-in connects to the display
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { init.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

inline void framework()
{
    static auto* env = ::testing::AddGlobalTestEnvironment (new FrameworkEnvironment());
    if (env != nullptr && static_cast<FrameworkEnvironment*> (env)->init == nullptr)
        env->SetUp();
}

// Parameter index of an ID: hosts see the parameters in this order (a VST3 host sees numeric IDs).
inline int parameterIndex (const juce::String& id)
{
    const char* ids[] = { "mode", "amount", "thrack", "air", "inGain", "outGain", "gainMatch", "bypass", "delta" };
    for (int i = 0; i < 9; ++i)
        if (id == ids[i])
            return i;
    return -1;
}

inline juce::String vst3Path()
{
    if (auto* env = std::getenv ("TARNEL_VST3"))
        return env;
    return TARNEL_VST3_BUNDLE;
}

// Creates the one plug-in that a bundle file (or an identifier such as an LV2 URI) holds.
inline std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                                                              double fs, int block, juce::PluginDescription* descriptionOut)
{
    framework();
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fileOrIdentifier);
    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << fileOrIdentifier << ", found " << found.size();
        return nullptr;
    }
    if (descriptionOut != nullptr)
        *descriptionOut = *found[0];
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], fs, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

#ifdef TARNEL_LV2_BUNDLE
// JUCE's LV2 format scans the default LV2 folders once, when it is made. A second scan (of any
// folder) reads the plug-in classes of the LV2 bundles installed there again, and lilv drops
// the copies without freeing them: a leak the sanitizer build reports on every machine with LV2
// definitions or plug-ins installed. So the bundles a test needs are put where that first scan
// looks, in the ~/.lv2 of a home folder inside this build's tree (links, made afresh on every call:
// the bundles under test may change between runs), which HOME names while the format is made; the
// plug-in is then found by its URI alone.
inline std::unique_ptr<juce::LV2PluginFormat> lv2FormatSeeing (const juce::Array<juce::File>& bundles)
{
    framework();
    const auto home = juce::File (TARNEL_LV2_BUNDLE).getParentDirectory().getSiblingFile ("lv2-test-home");
    const auto folder = home.getChildFile (".lv2");
    folder.deleteRecursively();
    EXPECT_TRUE (folder.createDirectory());
    for (const auto& bundle : bundles)
        EXPECT_TRUE (bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true));

    const char* const was = std::getenv ("HOME");
    const juce::String userHome = was != nullptr ? juce::String (was) : juce::String();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    auto format = std::make_unique<juce::LV2PluginFormat>();
    if (was != nullptr)
        ::setenv ("HOME", userHome.toRawUTF8(), 1);
    else
        ::unsetenv ("HOME");
    return format;
}
#endif

inline std::unique_ptr<juce::AudioPluginInstance> loadVst3 (double fs = 48000.0, int block = 512,
                                                           juce::PluginDescription* descriptionOut = nullptr)
{
    framework(); // the format is a message listener: the framework must run before it is made
    juce::VST3PluginFormat format;
    return instantiate (format, vst3Path(), fs, block, descriptionOut);
}

// Lets the message loop deliver what the plug-in told the host asynchronously (a latency change
// arrives as a component restart on the message thread, as in any DAW).
inline void settle (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// The same until `done` holds, for at most ten seconds: a latency change takes two hops (the
// plug-in's own message thread, then the host's), which a busy or slow machine delays.
template <typename Done>
bool settleUntil (Done&& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        settle (5);
    }
    return true;
}

inline bool setLayout (juce::AudioProcessor& p, int channels)
{
    const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return p.setBusesLayout (layout);
}

// Sets a parameter by its ID on any processor (hosted or direct), as plain value. Every range is
// linear, so the normalised value follows from the ranges of the parameter layout.
inline void setPlain (juce::AudioProcessor& p, const juce::String& id, float plain)
{
    const int index = parameterIndex (id);
    ASSERT_GE (index, 0) << id.toStdString();
    ASSERT_LT (index, p.getParameters().size());
    struct Range { float start, end; };
    const Range ranges[] = { { 0, 4 }, { 0, 100 }, { -100, 100 }, { 0, 1 }, { -24, 24 }, { -24, 24 }, { 0, 1 }, { 0, 1 }, { 0, 1 } };
    const auto r = ranges[index];
    p.getParameters()[index]->setValueNotifyingHost ((plain - r.start) / (r.end - r.start));
}

// Drum-like material: a kick-ish decaying 55 Hz burst and a noisy snare-ish burst alternating,
// over a quiet bed, stereo with different channel content.
inline void fillDrums (juce::AudioBuffer<float>& b, long long& clock, double fs)
{
    juce::Random rng ((juce::int64) clock * 7 + 1);
    for (int i = 0; i < b.getNumSamples(); ++i, ++clock)
    {
        const double t = (double) clock / fs;
        const double beat = std::fmod (t, 0.5);
        const bool snare = std::fmod (t, 1.0) >= 0.5;
        double v = snare ? 0.5 * std::exp (-beat * 25.0) * (rng.nextDouble() * 2.0 - 1.0)
                         : 0.9 * std::exp (-beat * 12.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * beat);
        v += 0.002 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t);
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, (float) (c == 0 ? v : 0.8 * v));
    }
}
// Feeds both prepared processors the same drum material, block by block, and returns the largest
// difference between their outputs.
inline float largestDifference (juce::AudioProcessor& a, juce::AudioProcessor& b, int channels, double fs, int blockSize,
                                int blocks)
{
    juce::AudioBuffer<float> bufferA (channels, blockSize), bufferB (channels, blockSize);
    juce::MidiBuffer midi;
    long long clock = 0;
    float worst = 0.0f;
    for (int block = 0; block < blocks; ++block)
    {
        long long clockB = clock;
        fillDrums (bufferA, clock, fs);
        fillDrums (bufferB, clockB, fs);
        a.processBlock (bufferA, midi);
        b.processBlock (bufferB, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                worst = std::max (worst, std::abs (bufferA.getSample (ch, i) - bufferB.getSample (ch, i)));
    }
    return worst;
}
} // namespace host
