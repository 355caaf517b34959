#pragma once

// Drum-like test material for comparing the fast audio paths with their straightforward forms:
// kicks, snares, noise bursts, silence and full-scale passages, deterministic and at any rate.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace testsignals
{
struct Signal
{
    std::string name;
    std::vector<float> left, right;
};

class Noise
{
public:
    explicit Noise (std::uint32_t seed) : state (seed) {}
    double next() // -1 .. 1
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state;
};

inline Signal drumSignal (const std::string& kind, double fs, double seconds = 0.6)
{
    constexpr double pi = 3.14159265358979323846;
    const int n = (int) std::lround (seconds * fs);
    Signal s { kind, std::vector<float> ((size_t) n, 0.0f), std::vector<float> ((size_t) n, 0.0f) };
    Noise noise ((std::uint32_t) (kind.size() * 7919u + 17u));
    const int onset = (int) (0.05 * fs); // every hit comes after 50 ms of silence

    for (int i = 0; i < n; ++i)
    {
        const double t = (double) (i - onset) / fs;
        const double r = noise.next();
        double l = 0.0, rr = 0.0;
        if (kind == "kick" && t >= 0.0)
        {
            // Pitch falling from about 130 Hz to 50 Hz, with a click on top.
            const double phase = 2.0 * pi * (50.0 * t + 80.0 * 0.01 * (1.0 - std::exp (-t / 0.01)));
            l = 0.9 * std::exp (-t / 0.15) * std::sin (phase) + 0.3 * std::exp (-t / 0.002) * r;
            rr = 0.85 * l;
        }
        else if (kind == "snare" && t >= 0.0)
        {
            l = 0.7 * std::exp (-t / 0.08) * (0.6 * r + 0.4 * std::sin (2.0 * pi * 190.0 * t));
            rr = 0.7 * std::exp (-t / 0.07) * (0.6 * noise.next() + 0.4 * std::sin (2.0 * pi * 190.0 * t));
        }
        else if (kind == "bursts")
        {
            // Short noise bursts of rising level every 40 ms, from -60 dBFS up to full scale.
            const int period = (int) (0.04 * fs);
            const int k = i / period;
            const double tb = (double) (i % period) / fs;
            const double level = std::pow (10.0, (-60.0 + 6.0 * (k % 11)) / 20.0);
            l = level * std::exp (-tb / 0.004) * r;
            rr = -l;
        }
        else if (kind == "fullscale" && t >= 0.0)
        {
            // A clipped kick: long stretches at exactly +-1 and a square wave at 1 kHz.
            const double v = 3.0 * std::exp (-t / 0.2) * std::sin (2.0 * pi * 60.0 * t);
            l = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
            rr = std::sin (2.0 * pi * 1000.0 * t) >= 0.0 ? 1.0 : -1.0;
        }
        // "silence": all zeros.
        s.left[(size_t) i] = (float) l;
        s.right[(size_t) i] = (float) rr;
    }
    return s;
}

inline std::vector<Signal> drumSignals (double fs, double seconds = 0.6)
{
    std::vector<Signal> all;
    for (const char* kind : { "kick", "snare", "bursts", "silence", "fullscale" })
        all.push_back (drumSignal (kind, fs, seconds));
    return all;
}

// A loop of kicks and snares on alternate eighths at 120 BPM, hats and a quiet room underneath.
inline Signal drumLoop (double fs, double seconds)
{
    constexpr double pi = 3.14159265358979323846;
    const int n = (int) std::lround (seconds * fs);
    Signal s { "loop", std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    Noise noise (0x2545f491u);
    const int eighth = (int) std::lround (fs * 0.25);
    const int sixteenth = eighth / 2;
    float previous = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double r = noise.next();
        const double t = (double) (i % eighth) / fs;
        const double th = (double) (i % sixteenth) / fs;
        const float hatNoise = (float) r - previous;
        previous = (float) r;
        double drum;
        if ((i / eighth) % 2 == 0)
            drum = 0.85 * std::exp (-t / 0.15) * std::sin (2.0 * pi * (50.0 + 80.0 * std::exp (-t / 0.01)) * t)
                   + 0.25 * std::exp (-t / 0.003) * r;
        else
            drum = 0.6 * std::exp (-t / 0.07) * (0.65 * r + 0.35 * std::sin (2.0 * pi * 185.0 * t));
        const double hat = 0.12 * std::exp (-th / 0.02) * hatNoise;
        s.left[(size_t) i] = (float) (drum + hat + 0.002 * r);
        s.right[(size_t) i] = (float) (0.92 * drum - 0.8 * hat + 0.002 * r);
    }
    return s;
}
} // namespace testsignals
