#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace render
{
constexpr double demoSampleRate = 48000.0;

// Four bars of a generated drum loop at 120 BPM (8 s, stereo, 48 kHz): kick, snare, closed and
// open hats, peaking at -6 dBFS. The same every time.
juce::AudioBuffer<float> makeDemoLoop();

struct Levels
{
    double peakDb = -200.0; // sample peak over all channels, dBFS
    double rmsDb = -200.0;  // RMS over all channels, dBFS
};

Levels measure (const juce::AudioBuffer<float>& buffer);
} // namespace render
