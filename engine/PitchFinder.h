#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/ModeTable.h"
#include "engine/OnePole.h"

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
    // At most how far the slow trigger envelope can fall in up to 16 and up to triggerBoundSpan
    // samples, as factors (the smaller of its coefficients to that power, less a margin for
    // rounding): for mayTrigger.
    static constexpr int triggerBoundSpan = 64;
    float trigSlowFloor16 = 0.0f, trigSlowFloorSpan = 0.0f;
    float trigSlowFloor (int n) const noexcept { return n <= 16 ? trigSlowFloor16 : trigSlowFloorSpan; }
    float minHz = 40.0f, maxHz = 110.0f;
    std::vector<float> capture;
    float estimates[3] {};
    int estimateCount = 0;

    // Scratch for the analysis, sized at preparation so that analyse() never allocates: the
    // correlation per lag, the capture widened to double and its squares.
    std::vector<double> correlation;
    std::vector<double> wideCapture;
    std::vector<double> wideSquares;

    // The normalised correlation of the capture w with itself k samples later, over m products
    // (both sums over i in order); e0 is the energy of the first m samples.
    static double normalised (double cross, double e0, double energy) noexcept
    {
        return cross / std::sqrt (std::max (e0 * energy, 1e-20));
    }
    static double correlationAt (const double* w, int m, int k, double e0) noexcept
    {
        double cross = 0.0, energy = 0.0;
        const double* y = w + k;
        for (int i = 0; i < m; ++i)
        {
            cross += w[i] * y[i];
            energy += y[i] * y[i];
        }
        return normalised (cross, e0, energy);
    }
    // r[k] for every lag k of lagMin..lagMax, one lag after the other: the plain form. w holds n
    // samples; `squares` is scratch of n values for the forms that want the squares of w.
    static void correlate (const double* w, double* squares, int n, int m, int lagMin, int lagMax, double e0, double* r) noexcept;
    // The form the analysis runs: the plain one, unless the engine hands over its build's at
    // prepare (fast/Builds.h), which gives the same values.
    using Correlation = void (*) (const double* w, double* squares, int n, int m, int lagMin, int lagMax, double e0, double* r) noexcept;
    Correlation correlateLags = correlate;

    // Computes rates, lengths and coefficients for fs, sizes the capture and scratch, resets the
    // filters, envelopes and history and goes idle. pitchHz, minHz and maxHz are kept.
    void prepare (double fs);
    // Filters, envelopes and capture progress back to rest (idle, ready to trigger); the pitch
    // and the history of estimates stay.
    void clearSignal() noexcept;
    // Mode change: search range and pitch from the row, history cleared, idle.
    void setMode (const Spec& row) noexcept;
    // One detector sample.
    void step (float x) noexcept;

    // The state the sample step changes on every sample. The engine keeps it in locals for a
    // stretch of samples, so that it stays in registers instead of going through memory.
    struct Running
    {
        float lp1, lp2, trigFast, trigSlow, accumulator;
        int countdown, sinceTrigger, state, subCount, writeIndex;
        // Copies of the coefficients the step reads (they change only at preparation).
        float lowPassCoeff, trigFastAttack, trigFastRelease, trigSlowAttack, trigSlowRelease;
        int refractory, decimation;
    };
    Running running() const noexcept;
    void keep (const Running& r) noexcept;
    // The sample step on running state; the rest of the record is used in place.
    void step (Running& r, float x) noexcept;
    // The same step in two parts, for a caller that runs the trigger envelopes itself (alongside
    // envelopes of its own): the low-pass, then, with trigFast and trigSlow of this sample in r,
    // the rest.
    static void lowPass (Running& r, float x) noexcept
    {
        // Two cascaded one-poles: a gentle low-pass at 450 Hz ahead of the decimation.
        r.lp1 = x + (r.lp1 - x) * r.lowPassCoeff;
        r.lp2 = r.lp1 + (r.lp2 - r.lp1) * r.lowPassCoeff;
    }
    void advance (Running& r) noexcept;
    // The same for a stretch of n samples that the caller has already low-passed and followed:
    // rows[j][2] and rows[j][3] hold the trigger envelopes of sample j, lowPassed[j] its low-passed value;
    // r holds the state after the last sample for those, before the stretch for the rest.
    // `mayTrigger` false promises that the trigger's level condition holds at no sample (then an idle
    // finder only counts the samples). Returns the sample at which an analysis ran (the pitch it
    // found holds from there on), or n.
    int advance (Running& r, const float (*rows)[4], const float* lowPassed, int n, bool mayTrigger) noexcept
    {
        if (r.state == idle && ! mayTrigger)
        {
            r.sinceTrigger = countedOn (r.sinceTrigger, n, r.refractory);
            return n;
        }
        return advanceStretch (r, rows, lowPassed, n, mayTrigger);
    }
    // Runs when a capture is complete; may update pitchHz.
    void analyse() noexcept;

    // Whether the idle finder may trigger in the next n <= triggerBoundSpan samples, from its state before them
    // (`before`) and the largest |x| among them; false promises it cannot. Inside the refractory
    // time it cannot. Otherwise each follower's output lies between its last value and the input
    // (up to rounding), so the fast envelope stays below max(trigFast, largest) and the slow one
    // above trigSlow * trigSlowFloor; when that ceiling is not above 0.001 or not above three
    // times that floor, no sample can meet the trigger's condition (advance). The margins are far
    // wider than the rounding of the steps.
    static bool mayTrigger (const Running& before, int n, float largest, float trigSlowFloor) noexcept
    {
        if (before.sinceTrigger + n < before.refractory)
            return false;
        const float fastCeiling = std::max (before.trigFast, largest) * (n <= 16 ? 1.00001f : 1.0001f);
        return fastCeiling > 0.001f && fastCeiling > 3.0f * (before.trigSlow * trigSlowFloor);
    }

private:
    // sinceTrigger after n >= 1 more samples: advance() counts up to refractory and stays there.
    static int countedOn (int since, int n, int refractory) noexcept { return since + n < refractory ? since + n : refractory; }
    int advanceStretch (Running& r, const float (*rows)[4], const float* lowPassed, int n, bool mayTrigger) noexcept;
    // The capture from sample j on while it lasts; returns the sample after the last one it took.
    int captureFrom (Running& r, const float* lowPassed, int j, int n, int& analysedAt) noexcept;
};

inline PitchFinder::Running PitchFinder::running() const noexcept
{
    return { lp1, lp2, trigFast, trigSlow, accumulator, countdown, sinceTrigger, state, subCount, writeIndex,
             lowPassCoeff, trigFastAttack, trigFastRelease, trigSlowAttack, trigSlowRelease, refractory, decimation };
}

inline void PitchFinder::keep (const Running& r) noexcept
{
    lp1 = r.lp1;
    lp2 = r.lp2;
    trigFast = r.trigFast;
    trigSlow = r.trigSlow;
    accumulator = r.accumulator;
    countdown = r.countdown;
    sinceTrigger = r.sinceTrigger;
    state = r.state;
    subCount = r.subCount;
    writeIndex = r.writeIndex;
}

inline void PitchFinder::step (float x) noexcept
{
    Running r = running();
    step (r, x);
    keep (r);
}

// The per-sample step sits here so that the engine's sample loop can inline it.
inline void PitchFinder::step (Running& r, float x) noexcept
{
    lowPass (r, x);
    const float v = std::abs (x);
    r.trigFast = followed (r.trigFast, v, r.trigFastAttack, r.trigFastRelease);
    r.trigSlow = followed (r.trigSlow, v, r.trigSlowAttack, r.trigSlowRelease);
    advance (r);
}

inline void PitchFinder::advance (Running& r) noexcept
{
    // Only "at least refractory" matters, so the count stops there instead of wrapping.
    if (r.sinceTrigger < r.refractory)
        ++r.sinceTrigger;
    else
        r.sinceTrigger = r.refractory;

    switch (r.state)
    {
        case idle:
            if (r.sinceTrigger >= r.refractory && r.trigFast > 0.001f && r.trigFast > 3.0f * r.trigSlow)
            {
                r.state = waiting;
                r.countdown = (int) (sampleRate * 0.006);
                r.sinceTrigger = 0;
            }
            break;

        case waiting:
            if (r.countdown-- <= 1)
            {
                r.state = capturing;
                r.writeIndex = 0;
                r.subCount = 0;
                r.accumulator = 0.0f;
            }
            break;

        case capturing:
            r.accumulator += r.lp2;
            if (++r.subCount >= r.decimation)
            {
                capture[(size_t) r.writeIndex] = r.accumulator / (float) r.decimation;
                ++r.writeIndex;
                r.accumulator = 0.0f;
                r.subCount = 0;
                if (r.writeIndex >= windowSize)
                {
                    analyse();
                    r.state = idle;
                }
            }
            break;

        default:
            r.state = idle;
            break;
    }
}
} // namespace thrack
