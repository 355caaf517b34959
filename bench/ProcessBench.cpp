// Cost of the whole audio path: ThrackAudioProcessor::processBlock (block frame, I/O stage, delta
// stage and engine) on a drum loop, for the settings that matter, mono and stereo, 64- and
// 512-sample blocks and three sample rates. The "realtime" counter is seconds of audio per second
// of CPU time.
//
//   process_bench [benchmark options]
//   process_bench --profile=NAME [--seconds=S]
//
// The second form runs every case whose name contains NAME once over S seconds of audio (default
// 2) without the benchmark harness, for instruction counts under callgrind:
//   valgrind --tool=callgrind --toggle-collect='ThrackAudioProcessor::processBlock*'
//            process_bench --profile=everything/stereo/48k/64

#include <benchmark/benchmark.h>

#include "plugin/PluginProcessor.h"
#include "DrumLoop.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct Setting
{
    const char* id;
    float plain;
};

struct Case
{
    const char* name;
    std::vector<Setting> settings;
    bool truePeakMeters;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        { "neutral", {}, false },
        { "thrack+100", { { "thrack", 100.0f } }, false },
        { "thrack-100", { { "thrack", -100.0f } }, false },
        { "everything", { { "thrack", -100.0f }, { "amount", 100.0f }, { "air", 1.0f }, { "gainMatch", 1.0f } }, true },
    };
    return all;
}

using Loop = bench::DrumLoop;

const Loop& loopAt (double fs)
{
    static const Loop l44 (44100.0), l48 (48000.0), l96 (96000.0);
    return fs < 46000.0 ? l44 : (fs < 72000.0 ? l48 : l96);
}

// A processor set up as a host would: layout, parameters, prepareToPlay, then a second of audio so
// that envelopes, glides, gain match and the pitch finder have settled.
struct Rig
{
    std::unique_ptr<ThrackAudioProcessor> processor;
    const Loop& loop;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int channels, blockSize, position = 0;

    Rig (const Case& c, int numChannels, int block, double fs)
        : processor (std::make_unique<ThrackAudioProcessor>()), loop (loopAt (fs)), buffer (numChannels, block),
          channels (numChannels), blockSize (block)
    {
        const auto set = numChannels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! processor->setBusesLayout (layout))
            std::abort();

        for (const auto& s : c.settings)
        {
            auto* param = processor->parameters.getParameter (s.id);
            param->setValueNotifyingHost (param->convertTo0to1 (s.plain));
        }
        processor->prepareToPlay (fs, block);
        // prepareToPlay takes the meters' detector from the preference file; the case decides here.
        processor->io.truePeak.store (c.truePeakMeters);

        const int warmUp = (int) fs;
        for (int done = 0; done < warmUp; done += blockSize)
            processNextBlock();
    }

    // Copies the next block of the loop into the host buffer and processes it in place.
    void processNextBlock()
    {
        const int total = (int) loop.left.size();
        if (position + blockSize > total)
            position = 0;
        std::memcpy (buffer.getWritePointer (0), loop.left.data() + position, sizeof (float) * (size_t) blockSize);
        if (channels == 2)
            std::memcpy (buffer.getWritePointer (1), loop.right.data() + position, sizeof (float) * (size_t) blockSize);
        position += blockSize;
        processor->processBlock (buffer, midi);
    }
};

std::string caseName (const Case& c, int channels, int block, double fs)
{
    return std::string ("process/") + c.name + (channels == 2 ? "/stereo/" : "/mono/")
           + std::to_string ((int) (fs / 1000.0)) + "k/" + std::to_string (block);
}

struct Variant
{
    const Case* c;
    int channels, block;
    double fs;
};

std::vector<Variant> variants()
{
    std::vector<Variant> v;
    for (const auto& c : cases())
        for (int channels : { 2, 1 })
            for (double fs : { 48000.0, 44100.0, 96000.0 })
                for (int block : { 64, 512 })
                    v.push_back ({ &c, channels, block, fs });
    return v;
}

void runCase (benchmark::State& state, Variant v)
{
    Rig rig (*v.c, v.channels, v.block, v.fs);
    const double secondsPerBlock = (double) v.block / v.fs;
    // Each iteration is about 50 ms of audio, whatever the block size.
    const int blocksPerIteration = std::max (1, (int) std::lround (0.05 / secondsPerBlock));

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerIteration; ++b)
            rig.processNextBlock();
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["realtime"] = benchmark::Counter (secondsPerBlock * blocksPerIteration * (double) state.iterations(),
                                                     benchmark::Counter::kIsRate);
}

// --profile: a fixed amount of audio per matching case, for instruction counts.
int profile (const std::string& pattern, double seconds)
{
    int matched = 0;
    for (const auto& v : variants())
    {
        const std::string name = caseName (*v.c, v.channels, v.block, v.fs);
        if (name.find (pattern) == std::string::npos)
            continue;
        ++matched;
        Rig rig (*v.c, v.channels, v.block, v.fs);
        const int blocks = (int) std::lround (seconds * v.fs / v.block);
        for (int b = 0; b < blocks; ++b)
            rig.processNextBlock();
        std::printf ("%s: %d blocks of %d samples\n", name.c_str(), blocks, v.block);
    }
    return matched > 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::string pattern;
    double seconds = 2.0;
    bool profiling = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--profile=", 10) == 0)
        {
            profiling = true;
            pattern = argv[i] + 10;
        }
        else if (std::strncmp (argv[i], "--seconds=", 10) == 0)
            seconds = std::atof (argv[i] + 10);
    }
    if (profiling)
        return profile (pattern, seconds);

    for (const auto& v : variants())
        benchmark::RegisterBenchmark (caseName (*v.c, v.channels, v.block, v.fs).c_str(), runCase, v)
            ->Unit (benchmark::kMicrosecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
