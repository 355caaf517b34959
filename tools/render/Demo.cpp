/*
 * Builds a repeatable test loop in memory and measures loudness. The loop is put together by
 * addHit(), which asks a voice for one sample at a time and mixes the result into a stereo buffer,
 * so overlapping hits sum. Every noise sample comes from one generator with a fixed seed, so the
 * order of the hits is part of the result: adding or moving one changes the noise of those after
 * it.
 */
#include "Demo.h"

#include <cmath>

namespace render
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Adds one voice into the loop at `start`, `pan` from -1 (left) to 1 (right).
template <typename Voice>
void addHit (juce::AudioBuffer<float>& loop, int start, double seconds, float gain, float pan, Voice&& voice)
{
    // A tail is cut at the end of the loop, not wrapped to its start. The last open hat starts at
    // sample 372000 of 384000, so its 0.35 s are cut to 0.25 s.
    const int n = juce::jmin ((int) (seconds * demoSampleRate), loop.getNumSamples() - start);
    // Equal-power panning: the squares of both gains add up to gain squared, so in the centre each
    // side gets about 0.707 of gain.
    const float left = gain * std::sqrt (0.5f * (1.0f - pan)), right = gain * std::sqrt (0.5f * (1.0f + pan));
    for (int i = 0; i < n; ++i)
    {
        // The voice is called exactly once per sample, in time order; the voices below keep filter
        // or phase state between calls and depend on that.
        const float v = (float) voice ((double) i / demoSampleRate);
        loop.addSample (0, start + i, v * left);
        loop.addSample (1, start + i, v * right);
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoLoop()
{
    constexpr int bars = 4, stepsPerBar = 16;
    const int stepLength = (int) (demoSampleRate * 0.125); // sixteenths at 120 BPM
    juce::AudioBuffer<float> loop (2, bars * stepsPerBar * stepLength);
    loop.clear();
    juce::Random rng (20240611);

    for (int bar = 0; bar < bars; ++bar)
    {
        for (int step = 0; step < stepsPerBar; ++step)
        {
            const int at = (bar * stepsPerBar + step) * stepLength;
            const bool kick = step == 0 || step == 8 || step == 10 || (bar % 2 == 1 && step == 3);
            const bool snare = step == 4 || step == 12;
            const bool openHat = step == 14;

            if (kick)
            {
                double phase = 0.0;
                addHit (loop, at, 0.6, 0.9f, 0.0f, [&] (double t) {
                    const double f = 45.0 + 110.0 * std::exp (-t * 30.0); // pitch drops into the body
                    // The frequency changes with every sample, so the phase is accumulated; sin
                    // (twoPi * f * t) would bend the pitch sweep.
                    phase += twoPi * f / demoSampleRate;
                    const double click = t < 0.003 ? (rng.nextDouble() * 2.0 - 1.0) * (1.0 - t / 0.003) * 0.5 : 0.0;
                    return std::sin (phase) * std::exp (-t * 6.0) * juce::jmin (1.0, t / 0.002) + click;
                });
            }
            if (snare)
            {
                double hp = 0.0, last = 0.0;
                addHit (loop, at, 0.4, 0.7f, 0.1f, [&] (double t) {
                    const double noise = rng.nextDouble() * 2.0 - 1.0;
                    hp = 0.7 * (hp + noise - last); // one-pole high-pass: a brighter rattle
                    last = noise;
                    return 0.5 * std::sin (twoPi * 190.0 * t) * std::exp (-t * 20.0) + 0.7 * hp * std::exp (-t * 14.0);
                });
            }
            if (step % 2 == 0 || openHat)
            {
                double last = 0.0;
                const double decay = openHat ? 10.0 : 60.0;
                addHit (loop, at, openHat ? 0.35 : 0.08, step % 4 == 2 ? 0.25f : 0.18f, -0.4f, [&] (double t) {
                    const double noise = rng.nextDouble() * 2.0 - 1.0;
                    const double v = noise - last; // first difference: only the top remains
                    last = noise;
                    return v * std::exp (-t * decay);
                });
            }
        }
    }

    const float peak = loop.getMagnitude (0, loop.getNumSamples());
    // A silent loop would divide by zero here.
    if (peak > 0.0f)
        loop.applyGain (juce::Decibels::decibelsToGain (-6.0f) / peak);
    return loop;
}

Levels measure (const juce::AudioBuffer<float>& buffer)
{
    double peak = 0.0, sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            peak = juce::jmax (peak, (double) std::abs (x[i]));
            sum += (double) x[i] * (double) x[i];
        }
    }
    const double count = (double) buffer.getNumChannels() * (double) buffer.getNumSamples();
    // 1.0e-10 is -200 dB, so the floor joins the scale without a jump and log10 never sees zero.
    auto toDb = [] (double v) { return v > 1.0e-10 ? 20.0 * std::log10 (v) : -200.0; };
    Levels l;
    l.peakDb = toDb (peak);
    // An empty buffer has no mean, so it reports the floor.
    l.rmsDb = count > 0.0 ? toDb (std::sqrt (sum / count)) : -200.0;
    return l;
}
} // namespace render
