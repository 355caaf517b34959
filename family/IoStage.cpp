#include "family/IoStage.h"

#include "family/ExactlyEqual.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// The loops, on the family's lanes (Lanes.h): every processor.
#include "family/GainLoop.h"
#include "family/MeterLoop.h"
#include "family/WeighingLoop.h"

#if (defined(__x86_64__) || defined(_M_X64)) && ! defined(FAMILY_BASELINE_ONLY)
 #define FAMILY_IO_AVX2 1 // the AVX2 builds of the loops are there (InstructionSet.h)
#endif

namespace family
{
namespace
{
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
    weighing::setLanes (sections.b0, shelfB0, hpB0);
    weighing::setLanes (sections.a1, shelfA1, hpA1);
    weighing::setLanes (sections.a2, shelfA2, hpA2);
    weighing::setLanes (sections.c1, shelfB1 - shelfA1 * shelfB0, hpB1 - hpA1 * hpB0);
    weighing::setLanes (sections.c2, shelfB2 - shelfA2 * shelfB0, hpB2 - hpA2 * hpB0);
    designedRate = rate;
}

void IoStage::Weigher::resetState() noexcept
{
    for (auto& state : states)
        for (double& lane : state)
            lane = 0.0;
}

namespace
{
// One K-weighting cascade (shelf, then high-pass) for one channel: the plain form of the weigher,
// sectionStep (WeighingSections.h) on one double, with the coefficients and states in locals (the
// compiler cannot keep them in registers while they sit in the record, since every state store
// could alias a coefficient).
struct WeighingChain
{
    weighing::Coefficients<double> shelf, hp;
    double s1, s2, h1, h2;

    WeighingChain (const IoStage::Weigher& w, int c) noexcept
        : shelf { w.shelfB0, w.shelfA1, w.shelfA2, w.shelfB1 - w.shelfA1 * w.shelfB0, w.shelfB2 - w.shelfA2 * w.shelfB0 },
          hp { w.hpB0, w.hpA1, w.hpA2, w.hpB1 - w.hpA1 * w.hpB0, w.hpB2 - w.hpA2 * w.hpB0 },
          s1 (w.shelfState (c, 0)), s2 (w.shelfState (c, 1)), h1 (w.hpState (c, 0)), h2 (w.hpState (c, 1))
    {
    }

    void storeTo (IoStage::Weigher& w, int c) const noexcept
    {
        w.shelfState (c, 0) = s1;
        w.shelfState (c, 1) = s2;
        w.hpState (c, 0) = h1;
        w.hpState (c, 1) = h2;
    }

    double operator() (float input) noexcept
    {
        return weighing::sectionStep (hp, weighing::sectionStep (shelf, (double) input, s1, s2), h1, h2);
    }
};
} // namespace

double IoStage::Weigher::power (const juce::AudioBuffer<float>& buffer, double rate) noexcept
{
    if (! (rate > 0.0))
        return 0.0;

    if (! exactlyEqual (rate, designedRate))
        design (rate);

    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (numChannels < 1 || n < 1)
        return 0.0;

    const int used = std::min (numChannels, 2);
    double sum = 0.0;
    bool tinyStatesFlushed = false;

    // Both channels side by side in the lanes of a register, in the build the processor runs
    // best (WeighingLoop.h), for blocks whose squares fit here until they are summed in order;
    // longer blocks take the plain form below.
    constexpr int sideBySide = 1024;
    if (used == 2 && n <= sideBySide)
    {
        double squares[2 * (sideBySide + 2)]; // the first two pairs for the AVX2 build's own use
        const float* x0 = buffer.getReadPointer (0);
        const float* x1 = buffer.getReadPointer (1);
#if defined(FAMILY_IO_AVX2)
        if (build == InstructionSet::avx2)
            sum = weighing::stereoLoopAvx2 (x0, x1, n, sections, states, squares + 4);
        else
#endif
            sum = weighing::stereoLoop (x0, x1, n, sections, states, squares);
        tinyStatesFlushed = true; // by the loops, as they store the states
    }
    else
    {
        // The plain form: one running sum, channel 0's squares in sample order, then channel 1's.
        for (int c = 0; c < used; ++c)
        {
            WeighingChain chain (*this, c);
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                const double y = chain (x[i]);
                sum += y * y;
            }
            chain.storeTo (*this, c);
        }
    }

    // A non-finite sample would otherwise stay in the filter states for good and blind the
    // measurement from then on. The block itself cannot be measured: say so (NaN) rather than
    // pass it off as silence, which would drag the match estimate.
    if (! std::isfinite (sum))
    {
        resetState();
        return std::numeric_limits<double>::quiet_NaN();
    }

    // After the signal stops, the states decay towards zero without reaching it and end up as
    // denormals, which some CPUs work through very slowly on every block of a silent track. Far
    // below anything the measurement could tell from silence, they are set to zero. (Setting them
    // to zero before the test above, as the stereo loops do, comes to the same: a block that
    // fails it clears them all.)
    for (int k = 0; k < 2 && ! tinyStatesFlushed; ++k)
        for (double& lane : states[k])
            lane = weighing::flushTiny (lane);

    return sum / ((double) n * (used >= 2 ? 2.0 : 1.0));
}

//==============================================================================
IoStage::IoStage() = default;

float IoStage::dbToGain (float dB) noexcept
{
    if (dB <= -100.0f)
        return 0.0f;
    if (exactlyEqual (dB, 0.0f))
        return 1.0f; // what the power gives, without computing it every block
    return (float) std::pow (10.0, (double) dB * 0.05);
}

float IoStage::gainOf (const std::atomic<float>* p) noexcept
{
    return p != nullptr ? dbToGain (p->load (std::memory_order_relaxed)) : 1.0f;
}

float IoStage::GainOfDb::operator() (float newDb) noexcept
{
    if (! exactlyEqual (newDb, dB)) // a NaN never matches: converted every time, as before
    {
        dB = newDb;
        gain = dbToGain (newDb);
    }
    return gain;
}

float IoStage::GainOfDb::of (const std::atomic<float>* p) noexcept
{
    return p != nullptr ? (*this) (p->load (std::memory_order_relaxed)) : 1.0f;
}

void IoStage::flushSubnormals (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.hasBeenCleared())
        return;
    if constexpr (ProductsFlushedToZero::available)
    {
        // The processor does it (Lanes.h): with flush-to-zero on, a product that would be
        // subnormal is a zero of the same sign, so times one every other sample stays as it is.
        // (keepInRegister keeps the compiler from taking the multiplication by one away.)
        float one = 1.0f;
        keepInRegister (one);
        const ProductsFlushedToZero flushing;
        const int numChannels = buffer.getNumChannels();
        float* const* const channels = buffer.getArrayOfWritePointers();
        if (n < 4)
        {
            // A block of a few samples: sample by sample, without the long loop's set-up.
            for (int c = 0; c < numChannels; ++c)
 #pragma GCC unroll 1
                for (int i = 0; i < n; ++i)
                    channels[c][i] *= one;
            return;
        }
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c];
 #pragma GCC unroll 16
            for (int i = 0; i < n; ++i)
                x[i] *= one;
        }
        return;
    }
    // A zero exponent field is a zero or a subnormal: of those only the sign bit stays.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            if ((bits & 0x7f800000u) == 0)
                bits &= 0x80000000u;
            std::memcpy (x + i, &bits, sizeof bits);
        }
    }
}

float IoStage::rampGainAway (juce::AudioBuffer<float>& buffer, float from, float to, InstructionSet build) noexcept
{
    const int n = buffer.getNumSamples();
    if (n < 1 || buffer.hasBeenCleared())
        return to;
    // The multiplications in the build the processor runs best (GainLoop.h).
#if defined(FAMILY_IO_AVX2)
    const bool avx2 = build == InstructionSet::avx2;
#else
    (void) build;
#endif
    const int numChannels = buffer.getNumChannels();
    float* const* channels = buffer.getArrayOfWritePointers();

    // A steady gain: what AudioBuffer::applyGain does (a gain of 0 clears the samples, which a
    // multiplication would leave as -0 or NaN), with the multiplications of the chosen build.
    if (from == to)
    {
        if (from == 0.0f)
            buffer.applyGain (0, n, from);
        else
            for (int c = 0; c < numChannels; ++c)
            {
#if defined(FAMILY_IO_AVX2)
                if (avx2)
                {
                    gain_loop::scaleAvx2 (channels[c], from, n);
                    continue;
                }
#endif
                gain_loop::scale (channels[c], from, n);
            }
        return to;
    }

    // The ramp of AudioBuffer::applyGainRamp (the gain steps by the same increment after every
    // sample, from the same start in every channel), with the steps taken once for all channels
    // and the multiplications left to run side by side.
    const float increment = (to - from) / (float) n;
    float gain = from;
    constexpr int chunk = 64;
    float gains[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int m = std::min (chunk, n - start);
#if defined(FAMILY_IO_AVX2)
        if (avx2)
            gain = gain_loop::fillRampAvx2 (gains, m, gain, increment);
        else
#endif
            gain = gain_loop::fillRamp (gains, m, gain, increment);
        for (int c = 0; c < numChannels; ++c)
        {
            float* const d = channels[c] + start;
#if defined(FAMILY_IO_AVX2)
            if (avx2)
            {
                gain_loop::scaleByAvx2 (d, gains, m);
                continue;
            }
#endif
            gain_loop::scaleBy (d, gains, m);
        }
    }
    return to;
}

void IoStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    build = preparedInstructionSet();
    inWeigher.build = outWeigher.build = build;
    inWeigher.resetState();
    outWeigher.resetState();

    matchDb = 0.0f;
    inPower = 0.0;
    outPower = 0.0;
    matchReady = false;
    gatheredIn = gatheredOut = 0.0;
    gathered = gatheredSounding = 0;
    blockInPower = 0.0;
    matchActiveNow = false;

    inGainNow = gainOf (inGain);
    outGainNow = gainOf (outGain);
    matchDbShown.store (0.0f);
}

void IoStage::inputSide (juce::AudioBuffer<float>& main) noexcept
{
    const float g = inGainOfDb.of (inGain);

    // The output estimate follows an input-gain move at once, so the correction re-targets in
    // this block rather than drifting there over the smoothing time. While the first measurement
    // is still being gathered, the output sums so far follow it in the same way.
    if (inGainNow > 1.0e-6f && std::abs (g - inGainNow) > 1.0e-6f)
    {
        const double ratio = (double) g / (double) inGainNow;
        if (matchReady)
            outPower *= ratio * ratio;
        else
            gatheredOut *= ratio * ratio;
    }

    blockInPower = inWeigher.power (main, sampleRate);
    inGainNow = rampGain (main, inGainNow, g, build);
}

void IoStage::outputSide (juce::AudioBuffer<float>& main) noexcept
{
    const double pOut = outWeigher.power (main, sampleRate);

    const bool listeningToDelta = deltaActive != nullptr && *deltaActive > 0.5f;
    matchActiveNow = isOn (gainMatch) && ! listeningToDelta;

    // Quiet input holds the estimate; so does an output block that could not be measured, and so
    // does delta listening: what leaves the engine then is the difference, not the sound, and
    // measuring it would aim the correction at up to +24 dB for when delta listening ends.
    const bool measurable = std::isfinite (pOut) && sampleRate > 0.0 && ! listeningToDelta;
    bool measure = measurable && blockInPower >= 1.0e-7;

    // The first measurement (when the host plug-in asks for one of firstMeasurementLength samples)
    // is gathered rather than taken from one block: the output lags the input by the plug-in's
    // latency, so the first blocks of a sound still show the silence before it on the output
    // side, and the end of each sound reaches the output in the block after. From the first
    // sounding block on, every block is summed, quiet ones too, until the input has sounded for
    // the length; one more block then brings in the output's lagging end before the estimate is
    // seeded from the sums.
    if (! matchReady && firstMeasurementLength > 0)
    {
        const int n = main.getNumSamples();
        const bool sounding = blockInPower >= 1.0e-7;
        measure = false;
        if (measurable && (sounding || gathered > 0))
        {
            // Enough sound came with the blocks before: this one brings the output's lagging end.
            measure = gatheredSounding >= firstMeasurementLength;
            gatheredIn += (sounding ? blockInPower : 0.0) * n;
            gatheredOut += pOut * n;
            gathered = std::min (gathered + n, 1 << 30);
            if (sounding)
                gatheredSounding = std::min (gatheredSounding + n, 1 << 30);
        }
    }

    if (measure)
    {
        // The smoothing steps depend on the block length only; hosts keep it mostly the same.
        if (main.getNumSamples() != stepsBlockLength || ! exactlyEqual (sampleRate, stepsRate))
        {
            const double dt = (double) main.getNumSamples() / sampleRate;
            powerStep = 1.0 - std::exp (-dt);
            matchStep = 1.0 - std::exp (-4.0 * dt);
            stepsBlockLength = main.getNumSamples();
            stepsRate = sampleRate;
        }

        if (matchReady)
        {
            const double a = powerStep;
            inPower += a * (blockInPower - inPower);
            outPower += a * (pOut - outPower);
        }
        else
        {
            inPower = gathered > 0 ? gatheredIn / gathered : blockInPower;
            outPower = std::max (1.0e-12, gathered > 0 ? gatheredOut / gathered : pOut);
            matchReady = true;
        }

        // The logarithm only for a ratio it has not just been taken of (a NaN never matches).
        const double ratio = inPower / std::max (1.0e-12, outPower);
        if (! exactlyEqual (ratio, targetRatio))
        {
            targetRatio = ratio;
            targetDb = juce::jlimit (-24.0f, 24.0f, (float) (10.0 * std::log10 (ratio)));
        }
        const float target = targetDb;
        matchDb += (float) ((double) (target - matchDb) * matchStep);
    }

    const float m = matchActiveNow ? matchGainOfDb (matchDb) : 1.0f;
    const float g = m * outGainOfDb.of (outGain);
    outGainNow = rampGain (main, outGainNow, g, build);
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

    // Stored only when it changes: a store of the same value would change nothing, and one that
    // orders memory is among the costliest instructions of a short block.
    if (tap.channels.load (std::memory_order_relaxed) != used)
        tap.channels.store (used);

    if (numChannels < 1)
    {
        tap.count.fetch_add (n);
        return;
    }

    bool clipped = false;

    // Plain statistics first, both channels in one pass: the two sums are separate chains of
    // additions that the CPU can run side by side. Each channel's sum keeps its own order.
    float loudest[2] = { 0.0f, 0.0f }; // largest plain magnitude, for the clip test and sample peak
    float blockSum[2] = { 0.0f, 0.0f };
    const float* const x[2] = { buffer.getReadPointer (0), used == 2 ? buffer.getReadPointer (1) : nullptr };
    if (used == 2)
    {
        // Both channels side by side in the lanes of a register, in the build the processor runs
        // best (MeterLoop.h). Blocks shorter than the AVX2 build's step of eight take the form
        // here, which that build runs on them too, without the call.
#if defined(FAMILY_IO_AVX2)
        if (build == InstructionSet::avx2 && n >= 8)
            meter_loop::stereoStatsAvx2 (x[0], x[1], n, loudest, blockSum);
        else
#endif
            meter_loop::stereoStats (x[0], x[1], n, loudest, blockSum);
    }
    else
    {
        float loud0 = 0.0f, sum0 = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            loud0 = std::max (loud0, std::abs (x[0][i]));
            sum0 += x[0][i] * x[0][i];
        }
        loudest[0] = loud0;
        blockSum[0] = sum0;
    }

    // The detector: the sample peak, or the true-peak estimate, which is never below it.
    const bool trueMode = truePeak.load (std::memory_order_relaxed);
    const auto channel = [&] (int c) noexcept {
        const float blockPeak = trueMode ? tap.tp[c].blockPeak (x[c], n, TruePeak::kernelFor (build)) : loudest[c];

        // Clip test on the plain samples: over 0 dB, or flat at full scale for three samples.
        // Nothing in the block comes near full scale in the common case: the run just ends.
        if (loudest[c] < 0.9995f)
        {
            if (n > 0)
                tap.flatRun[c] = 0;
        }
        else
        {
            int run = tap.flatRun[c];
            for (int i = 0; i < n; ++i)
            {
                const float ax = std::abs (x[c][i]);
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
            tap.flatRun[c] = run;
        }

        if (blockPeak > 0.0f)
            atomicMax (tap.peak[c], blockPeak);
        if (! exactlyEqual (blockSum[c], 0.0f))
            atomicAdd (tap.sumSq[c], blockSum[c]);
    };
    channel (0);
    if (used == 2)
        channel (1);

    tap.count.fetch_add (n);

    if (clipped)
        tap.clip.store (true);
}
} // namespace family
