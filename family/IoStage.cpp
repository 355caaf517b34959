#include "family/IoStage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace family
{
namespace
{
constexpr int dryRingSize = 65536;

void atomicMax (std::atomic<float>& a, float v) noexcept
{
    float current = a.load();
    while (v > current && ! a.compare_exchange_weak (current, v))
    {
    }
}

void atomicAdd (std::atomic<float>& a, float v) noexcept
{
    float current = a.load();
    while (! a.compare_exchange_weak (current, current + v))
    {
    }
}

inline double runSection (double b0, double b1, double b2, double a1, double a2, double* s, double x) noexcept
{
    const double y = b0 * x + s[0];
    s[0] = b1 * x - a1 * y + s[1];
    s[1] = b2 * x - a2 * y;
    return y;
}
} // namespace

//==============================================================================
void IoStage::Weigher::design (double rate) noexcept
{
    {
        const double w = 10568.157151291465 / rate;
        const double c = std::cos (w), s = std::sin (w);
        const double A = 1.258914095721333;
        const double alpha = s / 1.41435048;
        const double k = 2.2440268231207336 * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * c + k;
        shelfB0 = A * ((A + 1.0) + (A - 1.0) * c + k) / a0;
        shelfB1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
        shelfB2 = A * ((A + 1.0) + (A - 1.0) * c - k) / a0;
        shelfA1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
        shelfA2 = ((A + 1.0) - (A - 1.0) * c - k) / a0;
    }
    {
        const double w = 239.61222478638788 / rate;
        const double c = std::cos (w), s = std::sin (w);
        const double alpha = s / 1.00065408;
        const double a0 = 1.0 + alpha;
        hpB0 = (1.0 + c) / 2.0 / a0;
        hpB1 = -(1.0 + c) / a0;
        hpB2 = hpB0;
        hpA1 = -2.0 * c / a0;
        hpA2 = (1.0 - alpha) / a0;
    }
    designedRate = rate;
}

void IoStage::Weigher::resetState() noexcept
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2; ++i)
            shelfState[c][i] = hpState[c][i] = 0.0;
}

double IoStage::Weigher::power (const juce::AudioBuffer<float>& buffer, double rate) noexcept
{
    if (! (rate > 0.0))
        return 0.0;

    if (rate != designedRate)
        design (rate);

    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (numChannels < 1 || n < 1)
        return 0.0;

    const int used = std::min (numChannels, 2);
    double sum = 0.0;

    for (int c = 0; c < used; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        double* ss = shelfState[c];
        double* hs = hpState[c];

        for (int i = 0; i < n; ++i)
        {
            const double shelved = runSection (shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, ss, (double) x[i]);
            const double y = runSection (hpB0, hpB1, hpB2, hpA1, hpA2, hs, shelved);
            sum += y * y;
        }
    }

    // A non-finite sample would otherwise stay in the filter states for good and blind the
    // measurement from then on.
    if (! std::isfinite (sum))
    {
        resetState();
        return 0.0;
    }

    return sum / ((double) n * (used >= 2 ? 2.0 : 1.0));
}

//==============================================================================
IoStage::IoStage()
{
    for (auto& ring : dryRing)
        ring.assign ((size_t) dryRingSize, 0.0f);
}

float IoStage::dbToGain (float dB) noexcept
{
    if (dB <= -100.0f)
        return 0.0f;
    return (float) std::pow (10.0, (double) dB * 0.05);
}

float IoStage::gainOf (const std::atomic<float>* p) noexcept
{
    return p != nullptr ? dbToGain (p->load (std::memory_order_relaxed)) : 1.0f;
}

bool IoStage::isOn (const std::atomic<float>* p) noexcept
{
    return p != nullptr && p->load (std::memory_order_relaxed) > 0.5f;
}

float IoStage::rampGain (juce::AudioBuffer<float>& buffer, float from, float to) noexcept
{
    if (std::abs (from - 1.0f) < 1.0e-6f && std::abs (to - 1.0f) < 1.0e-6f)
        return 1.0f;

    if (buffer.getNumSamples() > 0)
        buffer.applyGainRamp (0, buffer.getNumSamples(), from, to);
    return to;
}

void IoStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    for (auto& ring : dryRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    ringPos = 0;
    bypassMix = isOn (bypass) ? 1.0f : 0.0f;

    inWeigher.resetState();
    outWeigher.resetState();

    matchDb = 0.0f;
    inPower = 0.0;
    outPower = 0.0;
    matchReady = false;
    blockInPower = 0.0;
    matchActiveNow = false;

    inGainNow = gainOf (inGain);
    outGainNow = gainOf (outGain);
    matchDbShown.store (0.0f);
}

void IoStage::inputSide (juce::AudioBuffer<float>& main) noexcept
{
    const float g = gainOf (inGain);

    // The output estimate follows an input-gain move at once, so the correction re-targets in
    // this block rather than drifting there over the smoothing time.
    if (matchReady && inGainNow > 1.0e-6f && std::abs (g - inGainNow) > 1.0e-6f)
    {
        const double ratio = (double) g / (double) inGainNow;
        outPower *= ratio * ratio;
    }

    blockInPower = inWeigher.power (main, sampleRate);
    inGainNow = rampGain (main, inGainNow, g);
}

void IoStage::outputSide (juce::AudioBuffer<float>& main) noexcept
{
    const double pOut = outWeigher.power (main, sampleRate);

    matchActiveNow = isOn (gainMatch) && ! (deltaActive != nullptr && *deltaActive > 0.5f);

    // Quiet input holds the estimate; so does an output block that could not be measured.
    if (blockInPower >= 1.0e-7 && std::isfinite (pOut) && sampleRate > 0.0)
    {
        const double dt = (double) main.getNumSamples() / sampleRate;

        if (matchReady)
        {
            const double a = 1.0 - std::exp (-dt);
            inPower += a * (blockInPower - inPower);
            outPower += a * (pOut - outPower);
        }
        else
        {
            inPower = blockInPower;
            outPower = std::max (1.0e-12, pOut);
            matchReady = true;
        }

        const float target = juce::jlimit (-24.0f, 24.0f,
                                           (float) (10.0 * std::log10 (inPower / std::max (1.0e-12, outPower))));
        const double b = 1.0 - std::exp (-4.0 * dt);
        matchDb += (float) ((double) (target - matchDb) * b);
    }

    const float m = matchActiveNow ? dbToGain (matchDb) : 1.0f;
    const float g = m * gainOf (outGain);
    outGainNow = rampGain (main, outGainNow, g);
}

void IoStage::publishMatch() noexcept
{
    matchDbShown.store (matchActiveNow ? matchDb : 0.0f);
}

void IoStage::publishZero() noexcept
{
    matchDbShown.store (0.0f);
}

//==============================================================================
void IoStage::feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const int used = std::min (numChannels, 2);

    tap.channels.store (used);

    if (numChannels < 1)
    {
        tap.count.fetch_add (n);
        return;
    }

    bool clipped = false;

    for (int c = 0; c < used; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        const bool trueMode = truePeak.load (std::memory_order_relaxed);

        float blockPeak = 0.0f;
        float blockSum = 0.0f;
        float loudest = 0.0f; // largest plain magnitude, for the clip test

        if (trueMode)
        {
            TruePeak& tp = tap.tp[c];
            for (int i = 0; i < n; ++i)
            {
                const float d = tp.step (x[i]);
                const float ax = std::abs (x[i]);
                blockPeak = std::max (blockPeak, d);
                loudest = std::max (loudest, ax);
                blockSum += x[i] * x[i];
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float ax = std::abs (x[i]);
                blockPeak = std::max (blockPeak, ax);
                blockSum += x[i] * x[i];
            }
            loudest = blockPeak;
        }

        // Clip test on the plain samples: over 0 dB, or flat at full scale for three samples.
        // Nothing in the block comes near full scale in the common case: the run just ends.
        int run = tap.flatRun[c];
        if (loudest < 0.9995f)
        {
            if (n > 0)
                run = 0;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float ax = std::abs (x[i]);
                if (ax > 1.0f)
                    clipped = true;
                else if (ax >= 0.9995f)
                {
                    if (run >= 2)
                        clipped = true;
                    if (run < std::numeric_limits<int>::max())
                        ++run;
                }
                else
                    run = 0;
            }
        }
        tap.flatRun[c] = run;

        if (blockPeak > 0.0f)
            atomicMax (tap.peak[c], blockPeak);
        if (blockSum != 0.0f)
            atomicAdd (tap.sumSq[c], blockSum);
    }

    tap.count.fetch_add (n);

    if (clipped)
        tap.clip.store (true);
}
} // namespace family
