// The benchmarks' drum loop, generated, so every benchmark measures the same audio.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench
{
// Two seconds of a drum loop at the given rate: kicks and snares on alternate eighths at 120 BPM,
// closed hats on every sixteenth, a quiet room bed underneath. The right channel is a slightly
// different mix, so the two channels are not identical.
struct DrumLoop
{
    std::vector<float> left, right;

    explicit DrumLoop (double fs)
    {
        const int n = (int) std::lround (2.0 * fs);
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        std::uint32_t seed = 0x2545f491u;
        const int eighth = (int) std::lround (fs * 0.25);
        const int sixteenth = eighth / 2;
        float hatState = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (double) (seed >> 8) / 8388608.0 - 1.0;
            const double t = (double) (i % eighth) / fs;
            const double th = (double) (i % sixteenth) / fs;
            const bool kick = (i / eighth) % 2 == 0;

            // A crude high-pass of the noise for the hats.
            const float hatNoise = (float) noise - hatState;
            hatState = (float) noise;

            double drum;
            if (kick)
                drum = 0.85 * std::exp (-t / 0.15) * std::sin (2.0 * 3.14159265358979323846 * (50.0 + 80.0 * std::exp (-t / 0.01)) * t)
                       + 0.25 * std::exp (-t / 0.003) * noise;
            else
                drum = 0.6 * std::exp (-t / 0.07) * (0.65 * noise + 0.35 * std::sin (2.0 * 3.14159265358979323846 * 185.0 * t));
            const double hat = 0.12 * std::exp (-th / 0.02) * hatNoise;
            const double room = 0.002 * noise;

            left[(size_t) i] = (float) (drum + hat + room);
            right[(size_t) i] = (float) (0.92 * drum - 0.8 * hat + room);
        }
    }
};
} // namespace bench
