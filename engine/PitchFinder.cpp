#include "engine/PitchFinder.h"

#include "engine/Lanes.h"
#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace thrack
{
namespace
{
// Largest magnitude of the Hann-windowed transform of x[0..n-1] at the five frequencies
// 0.92 g ... 1.08 g, so that an estimate a few per cent off still finds its partial. `windowed`
// holds the Hann-windowed capture, hann(i) * x[i].
double strength (const double* windowed, int n, float g, double rate) noexcept
{
    if (n <= 0)
        return 0.0;

    static constexpr float spread[5] = { 0.92f, 0.96f, 1.0f, 1.04f, 1.08f };
    double best = 0.0;
    for (float s : spread)
    {
        const float frequency = s * g;
        const double w = twoPi * (double) frequency / rate;
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double v = windowed[i];
            re += v * std::cos (w * i);
            im -= v * std::sin (w * i);
        }
        best = std::max (best, std::sqrt (re * re + im * im));
    }
    return best;
}

// The frequency of the strongest local maximum of r, refined between lags; false when there is no
// positive maximum of at least 0.45. The first of equals wins.
bool peakFrequency (const double* r, int lagMin, int lagMax, double rate, float& f) noexcept
{
    int bestLag = -1;
    double best = 0.0;
    for (int k = lagMin + 1; k <= lagMax - 1; ++k)
        if (r[k] >= r[k - 1] && r[k] > r[k + 1] && r[k] > best)
        {
            best = r[k];
            bestLag = k;
        }
    if (bestLag < 0 || best < 0.45)
        return false;

    // Parabolic refinement around the peak.
    const double a = r[bestLag - 1], b = r[bestLag], c = r[bestLag + 1];
    // The denominator is negative at every candidate; holding it at -1e-9 keeps a flat top finite.
    const double denominator = std::min (2.0 * (a - 2.0 * b + c), -1e-9);
    const double delta = std::clamp ((a - c) / denominator, -0.5, 0.5);
    f = (float) (rate / (bestLag + delta));
    return true;
}

// Records an estimate and returns the median of the last three (the larger of two, or the single one).
float recordEstimate (float (&estimates)[3], int& estimateCount, float f) noexcept
{
    estimates[estimateCount % 3] = f;
    ++estimateCount;
    if (estimateCount >= 6)
        estimateCount = 3; // keeps the ring position while never overflowing
    const int count = std::min (estimateCount, 3);
    float sorted[3] = { estimates[0], estimates[1], estimates[2] };
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && sorted[j] < sorted[j - 1]; --j)
            std::swap (sorted[j], sorted[j - 1]);
    return sorted[count / 2];
}
} // namespace

void PitchFinder::correlate (const double* w, double*, int, int m, int lagMin, int lagMax, double e0, double* r) noexcept
{
    for (int k = lagMin; k <= lagMax; ++k)
        r[k] = correlationAt (w, m, k, e0);
}

void PitchFinder::prepare (double fs)
{
    sampleRate = fs;
    decimation = (int) std::lround (fs / 6000.0);
    if (decimation < 2)
        decimation = 1;
    decimatedRate = fs / decimation;
    windowSize = std::max (0, (int) std::lround (decimatedRate * 0.13));
    refractory = (int) (fs * 0.15);

    lowPassCoeff = std::exp (-2827.4333f / (float) fs);
    trigFastAttack = onePole (0.0008f, fs);
    trigFastRelease = onePole (0.025f, fs);
    trigSlowAttack = onePole (0.020f, fs);
    trigSlowRelease = onePole (0.080f, fs);
    const double slowest = std::min (trigSlowAttack, trigSlowRelease);
    trigSlowFloor16 = (float) (std::pow (slowest, 16.0) * (1.0 - 1e-5));
    trigSlowFloorSpan = (float) (std::pow (slowest, (double) triggerBoundSpan) * (1.0 - 1e-4));

    // Everything the analysis touches is sized here, so a hit never allocates.
    capture.assign ((size_t) windowSize + 8, 0.0f);
    correlation.assign ((size_t) (windowSize / 2) + 2, 0.0);
    wideCapture.assign ((size_t) windowSize + 8, 0.0);
    wideSquares.assign ((size_t) windowSize + 8, 0.0);

    clearSignal();
    estimates[0] = estimates[1] = estimates[2] = 0.0f;
    estimateCount = 0;
}

void PitchFinder::clearSignal() noexcept
{
    state = idle;
    countdown = 0;
    lp1 = lp2 = 0.0f;
    trigFast = trigSlow = 0.0f;
    accumulator = 0.0f;
    writeIndex = 0;
    subCount = 0;
    sinceTrigger = refractory;
}

void PitchFinder::setMode (const Spec& row) noexcept
{
    minHz = row.minHz;
    maxHz = row.maxHz;
    pitchHz = row.startHz;
    estimates[0] = estimates[1] = estimates[2] = 0.0f;
    estimateCount = 0;
    state = idle;
}

int PitchFinder::advanceStretch (Running& r, const float (*rows)[4], const float* lowPassed, int n, bool mayTrigger) noexcept
{
    // The values after the stretch, while the samples' own go through r one at a time.
    const float lastFast = r.trigFast, lastSlow = r.trigSlow, lastLowPass = r.lp2;
    int analysedAt = n;
    for (int j = 0; j < n;)
    {
        if (r.state == capturing)
            j = captureFrom (r, lowPassed, j, n, analysedAt);
        else if (r.state == idle && ! mayTrigger)
        {
            r.sinceTrigger = countedOn (r.sinceTrigger, n - j, r.refractory);
            j = n;
        }
        else
        {
            // Waiting, or idle where a trigger may come: the step of one sample.
            r.trigFast = rows[j][2];
            r.trigSlow = rows[j][3];
            r.lp2 = lowPassed[j];
            advance (r);
            ++j;
        }
    }
    r.trigFast = lastFast;
    r.trigSlow = lastSlow;
    r.lp2 = lastLowPass;
    return analysedAt;
}

int PitchFinder::captureFrom (Running& r, const float* lowPassed, int j, int n, int& analysedAt) noexcept
{
    // advance()'s capturing state over the samples, in locals: the stores to the capture could
    // otherwise alias r. The sum of each decimated sample still runs in order.
    const int from = j;
    float sum = r.accumulator;
    int sub = r.subCount, index = r.writeIndex;
    const int decimation = r.decimation;
    float* const out = capture.data();
    while (j < n)
    {
        sum += lowPassed[j++];
        if (++sub >= decimation)
        {
            out[index] = sum / (float) decimation;
            ++index;
            sum = 0.0f;
            sub = 0;
            if (index >= windowSize)
            {
                analyse();
                r.state = idle;
                analysedAt = j - 1;
                break;
            }
        }
    }
    r.accumulator = sum;
    r.subCount = sub;
    r.writeIndex = index;
    r.sinceTrigger = countedOn (r.sinceTrigger, j - from, r.refractory);
    return j;
}

void PitchFinder::analyse() noexcept
{
    const int n = windowSize;
    const double rate = decimatedRate;
    const float* x = capture.data();
    if (n <= 0 || minHz <= 0.0f || maxHz <= 0.0f || (int) capture.size() < n)
        return;

    // Lags of the search range (in decimated samples).
    int lagMin = (int) std::floor (rate / maxHz);
    if (lagMin < 3)
        lagMin = 2;
    const double longest = std::ceil (rate / minHz);
    const int lagMax = (int) std::min ((double) (n / 2), longest);
    if (lagMax <= lagMin + 2 || lagMax + 2 > (int) correlation.size())
        return;

    const int m = n - lagMax;
    if (m <= 0)
        return;

    double e0 = 0.0;
    for (int i = 0; i < m; ++i)
        e0 += (double) x[i] * (double) x[i];
    if (e0 < 1e-10)
        return; // a silent capture

    double* r = correlation.data();
    std::fill (r, r + lagMax + 2, 0.0);

    // The capture in double once.
    double* w = wideCapture.data();
    if ((int) wideCapture.size() < n)
        return;
    for (int i = 0; i < n; ++i)
        w[i] = (double) x[i];
    if ((int) wideSquares.size() < n)
        return;
    correlateLags (w, wideSquares.data(), n, m, lagMin, lagMax, e0, r);

    float f = 0.0f;
    if (! peakFrequency (r, lagMin, lagMax, rate, f))
        return;

    // Octave check: a strong partial at half the frequency means the period is twice as long.
    const float half = f * 0.5f;
    if (half >= 0.9f * minHz)
    {
        // The window does not depend on the frequency: apply it once for the ten transforms.
        for (int i = 0; i < n; ++i)
            w[i] = (0.5 - 0.5 * std::cos (twoPi * i / n)) * (double) x[i];
        if (strength (w, n, half, rate) > 0.12 * strength (w, n, f, rate))
            f = half;
    }

    pitchHz = recordEstimate (estimates, estimateCount, f);
}
} // namespace thrack
