#pragma once

#include <cmath>
#include <vector>

#include "engine/ModeTable.h"

// Follows the fundamental of the material: waits for a hit, captures 130 ms of the low-passed,
// decimated detector signal 6 ms after it and estimates the period by normalised autocorrelation,
// with an octave check and a median over the last three estimates.

namespace thrack
{
struct PitchFinder
{
    enum State { idle = 0, waiting = 1, capturing = 2 };

    float pitchHz = 60.0f;
    double sampleRate = 44100.0;
    double decimatedRate = 44100.0;
    int decimation = 1;
    int windowSize = 0;
    int writeIndex = 0;
    int subCount = 0;
    int countdown = 0;
    int sinceTrigger = 0;
    int refractory = 0;
    int state = idle;
    float lowPassCoeff = 0.0f;
    float lp1 = 0.0f, lp2 = 0.0f;
    float trigFast = 0.0f, trigSlow = 0.0f;
    float accumulator = 0.0f;
    float trigFastAttack = 0.0f, trigFastRelease = 0.0f;
    float trigSlowAttack = 0.0f, trigSlowRelease = 0.0f;
    float minHz = 40.0f, maxHz = 110.0f;
    std::vector<float> capture;
    float estimates[3] {};
    int estimateCount = 0;

    // Scratch for the analysis, sized at preparation so that analyse() never allocates.
    std::vector<double> correlation;

    // Computes rates, lengths and coefficients for fs, sizes the capture and scratch, resets the
    // filters, envelopes and history and goes idle. pitchHz, minHz and maxHz are kept.
    void prepare (double fs);
    // Mode change: search range and pitch from the row, history cleared, idle.
    void setMode (const Spec& row) noexcept;
    // One detector sample.
    void step (float x) noexcept;
    // Runs when a capture is complete; may update pitchHz.
    void analyse() noexcept;
};

// The per-sample step sits here so that the engine's sample loop can inline it.
inline void PitchFinder::step (float x) noexcept
{
    // Two cascaded one-poles: a gentle low-pass at 450 Hz ahead of the decimation.
    lp1 = x + (lp1 - x) * lowPassCoeff;
    lp2 = lp1 + (lp2 - lp1) * lowPassCoeff;

    const float v = std::abs (x);
    trigFast = v + (trigFast - v) * (v > trigFast ? trigFastAttack : trigFastRelease);
    trigSlow = v + (trigSlow - v) * (v > trigSlow ? trigSlowAttack : trigSlowRelease);

    // Only "at least refractory" matters, so the count stops there instead of wrapping.
    if (sinceTrigger < refractory)
        ++sinceTrigger;
    else
        sinceTrigger = refractory;

    switch (state)
    {
        case idle:
            if (sinceTrigger >= refractory && trigFast > 0.001f && trigFast > 3.0f * trigSlow)
            {
                state = waiting;
                countdown = (int) (sampleRate * 0.006);
                sinceTrigger = 0;
            }
            break;

        case waiting:
            if (countdown-- <= 1)
            {
                state = capturing;
                writeIndex = 0;
                subCount = 0;
                accumulator = 0.0f;
            }
            break;

        case capturing:
            accumulator += lp2;
            if (++subCount >= decimation)
            {
                capture[(size_t) writeIndex] = accumulator / (float) decimation;
                ++writeIndex;
                accumulator = 0.0f;
                subCount = 0;
                if (writeIndex >= windowSize)
                {
                    analyse();
                    state = idle;
                }
            }
            break;

        default:
            state = idle;
            break;
    }
}
} // namespace thrack
