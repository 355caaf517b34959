// Cost of thrack::Engine on one second of stereo 48 kHz drum-like audio, processed in blocks of
// 512 samples. The "realtime" counter is seconds of audio per second of CPU time. A separate
// case times one pitch analysis, which runs on the audio thread once per hit at most.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/Engine.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int seconds = 1;
constexpr double pi = 3.14159265358979323846;

// Four kicks and four snares a second, with a faint room noise between them, so the pitch
// finder triggers and analyses as it would on a real drum bus.
struct Material
{
    std::vector<float> left, right;

    Material()
    {
        const int n = (int) sampleRate * seconds;
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        std::uint32_t seed = 20240611u;
        const int beat = (int) (sampleRate / 8);
        for (int i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double) (seed >> 8) / 8388608.0 - 1.0;
            const double t = (double) (i % beat) / sampleRate;
            const bool kick = (i / beat) % 2 == 0;
            double s = 0.001 * noise;
            if (kick)
                s += 0.8 * std::exp (-t / 0.12) * std::sin (2.0 * pi * 55.0 * t) + 0.3 * std::exp (-t / 0.004) * noise;
            else
                s += 0.5 * std::exp (-t / 0.06) * (0.6 * noise + 0.4 * std::sin (2.0 * pi * 190.0 * t));
            left[(size_t) i] = (float) s;
            right[(size_t) i] = (float) (0.9 * s + 0.02 * noise);
        }
    }
};

const Material& material()
{
    static const Material m;
    return m;
}

void runEngine (benchmark::State& state, float mode, float amount, float thrack, float air)
{
    const Material& in = material();
    const int n = (int) in.left.size();
    std::vector<float> left (in.left), right (in.right);

    thrack::Engine engine;
    engine.prepare (sampleRate);
    engine.setParameters (mode, amount, thrack, air);

    for (auto _ : state)
    {
        state.PauseTiming();
        std::copy (in.left.begin(), in.left.end(), left.begin());
        std::copy (in.right.begin(), in.right.end(), right.begin());
        state.ResumeTiming();

        for (int start = 0; start < n; start += blockSize)
        {
            const int count = std::min (blockSize, n - start);
            engine.setParameters (mode, amount, thrack, air);
            engine.process (left.data() + start, right.data() + start, count);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    state.counters["realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(),
                                                     benchmark::Counter::kIsRate);
}

// One analysis of a full capture (a kick at 55 Hz, "Kick" mode, 48 kHz): the spike the audio
// thread takes at the sample where a capture completes.
void pitchAnalysis (benchmark::State& state)
{
    thrack::PitchFinder finder;
    finder.setMode (thrack::spec (0));
    finder.prepare (sampleRate);
    for (int i = 0; i < finder.windowSize; ++i)
    {
        const double t = (double) i / finder.decimatedRate;
        finder.capture[(size_t) i] = (float) (0.5 * std::exp (-t / 0.12) * std::sin (2.0 * pi * 55.0 * t));
    }
    for (auto _ : state)
    {
        finder.analyse();
        benchmark::DoNotOptimize (finder.pitchHz);
    }
}

void neutral (benchmark::State& s) { runEngine (s, 0.0f, 0.0f, 0.0f, 0.0f); }
void amountAndAir (benchmark::State& s) { runEngine (s, 0.0f, 100.0f, 0.0f, 1.0f); }
void amountAirAttack (benchmark::State& s) { runEngine (s, 0.0f, 100.0f, 100.0f, 1.0f); }
void amountAirSustain (benchmark::State& s) { runEngine (s, 0.0f, 100.0f, -100.0f, 1.0f); }
void thrackOnlyAttack (benchmark::State& s) { runEngine (s, 0.0f, 0.0f, 100.0f, 0.0f); }
void vox2AmountAndAir (benchmark::State& s) { runEngine (s, 4.0f, 100.0f, 0.0f, 1.0f); }
} // namespace

BENCHMARK (neutral)->Unit (benchmark::kMillisecond);
BENCHMARK (amountAndAir)->Unit (benchmark::kMillisecond);
BENCHMARK (amountAirAttack)->Unit (benchmark::kMillisecond);
BENCHMARK (amountAirSustain)->Unit (benchmark::kMillisecond);
BENCHMARK (thrackOnlyAttack)->Unit (benchmark::kMillisecond);
BENCHMARK (vox2AmountAndAir)->Unit (benchmark::kMillisecond);
BENCHMARK (pitchAnalysis)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
