#pragma once

#include "family/InstructionSet.h"
#include "family/TruePeak.h"
#include "family/WeighingSections.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace family
{
// The family's input/output stage: input and output gain, K-weighted gain matching and the two
// meter taps (the latency-aligned dry path used by bypass is BypassPath.h). Plain data owned by
// the processor; the block frame drives it on the audio thread and the editor reads only its
// atomics.
struct IoStage
{
    // Statistics of one metering point, accumulated by the audio thread until a meter takes them
    // by exchange.
    struct MeterTap
    {
        std::atomic<float> peak[2];
        std::atomic<float> sumSq[2];
        std::atomic<int> count { 0 };
        std::atomic<int> channels { 2 };
        std::atomic<bool> clip { false };
        int flatRun[2] = { 0, 0 };
        TruePeak tp[2];

        MeterTap() noexcept
        {
            for (int c = 0; c < 2; ++c)
            {
                peak[c].store (0.0f);
                sumSq[c].store (0.0f);
            }
        }
    };

    // K-weighting (high shelf then high-pass) followed by a mean-square sum over channels 0 and 1.
    struct Weigher
    {
        double shelfB0 = 1.0, shelfB1 = 0.0, shelfB2 = 0.0, shelfA1 = 0.0, shelfA2 = 0.0;
        double hpB0 = 1.0, hpB1 = 0.0, hpB2 = 0.0, hpA1 = 0.0, hpA2 = 0.0;
        // The filters' states in the lanes the stereo loops hold them in (those of Sections: the
        // shelf of the left and the right channel, then the high-pass of the left and the right
        // channel), the first state of each section in states[0], the second in states[1].
        double states[2][4] = { { 0.0, 0.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0, 0.0 } };
        double designedRate = 0.0;
        // The coefficients above as the stereo loops take them (design() fills them in).
        weighing::Sections sections {};

        // Mean square per sample and channel of the weighted block (NaN for a block with a
        // non-finite sample, which clears the filters); redesigns on a rate change.
        double power (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;
        void design (double sampleRate) noexcept;
        void resetState() noexcept;

        // State k (0 or 1) of a channel's shelf or high-pass.
        double& shelfState (int channel, int k) noexcept { return states[k][channel]; }
        double& hpState (int channel, int k) noexcept { return states[k][2 + channel]; }
        double shelfState (int channel, int k) const noexcept { return states[k][channel]; }
        double hpState (int channel, int k) const noexcept { return states[k][2 + channel]; }

        // The build of the stereo loop power() runs (InstructionSet.h): set by IoStage::prepare.
        InstructionSet build = InstructionSet::baseline;
    };

    // dbToGain with the last conversion kept: a gain parameter or a correction that holds still
    // costs no power function per block (the same gain, as the conversion depends on dB alone).
    struct GainOfDb
    {
        float dB = 0.0f, gain = 1.0f;
        float operator() (float newDb) noexcept;
        // The gain of a dB parameter; a missing one is unity (as gainOf).
        float of (const std::atomic<float>* p) noexcept;
    };

    double sampleRate = 44100.0;
    const std::atomic<float>* inGain = nullptr;
    const std::atomic<float>* outGain = nullptr;
    const std::atomic<float>* gainMatch = nullptr;
    const std::atomic<float>* bypass = nullptr;
    const float* deltaActive = nullptr;
    double inPower = 0.0;
    double outPower = 0.0;
    bool matchReady = false;
    // Samples of sounding input the first measurement gathers before it is taken (0: the first
    // sounding block alone), and what it has gathered so far.
    int firstMeasurementLength = 0;
    double gatheredIn = 0.0, gatheredOut = 0.0;
    int gathered = 0, gatheredSounding = 0;
    float matchDb = 0.0f;
    float inGainNow = 1.0f;
    float outGainNow = 1.0f;
    GainOfDb inGainOfDb, outGainOfDb, matchGainOfDb;
    std::atomic<float> matchDbShown { 0.0f };
    MeterTap inTap, outTap;
    std::atomic<bool> truePeak { false };
    Weigher inWeigher, outWeigher;
    // The build of the weighing, meter and gain loops (InstructionSet.h), taken at prepare.
    InstructionSet build = InstructionSet::baseline;

    // Carried from the input side to the output side of the same block.
    double blockInPower = 0.0;
    bool matchActiveNow = false;

    // The per-block smoothing steps of the match estimate (powers and correction) for the last
    // block length and rate.
    int stepsBlockLength = -1;
    double stepsRate = 0.0;
    double powerStep = 0.0, matchStep = 0.0;
    // The last ratio of the powers the correction's target was taken of, and that target.
    double targetRatio = std::numeric_limits<double>::quiet_NaN();
    float targetDb = 0.0f;

    IoStage();

    IoStage (const IoStage&) = delete;
    IoStage& operator= (const IoStage&) = delete;

    // Called before playback; takes the build of the loops. The true-peak flag is left to the
    // caller.
    void prepare (double newSampleRate) noexcept;

    // Before the engine: measures the input, keeps the output estimate in step with an input-gain
    // move and ramps the input gain.
    void inputSide (juce::AudioBuffer<float>& main) noexcept;

    // After the engine: measures the output, updates the match estimate and ramps the output gain
    // (times the correction when matching is active).
    void outputSide (juce::AudioBuffer<float>& main) noexcept;

    // Publishes the correction for the strip: the smoothed value when matching is active, else 0.
    void publishMatch() noexcept;
    void publishZero() noexcept;

    void feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept;

    // 10^(dB / 20); -100 dB or below is silence.
    static float dbToGain (float dB) noexcept;
    // Linear gain of a dB parameter; a missing one is unity.
    static float gainOf (const std::atomic<float>* p) noexcept;
    // A switch parameter is on above 0.5; a missing one is off.
    static bool isOn (const std::atomic<float>* p) noexcept { return p != nullptr && p->load (std::memory_order_relaxed) > 0.5f; }
    // Sets every subnormal sample of the buffer to a zero of the same sign (the rest stay as they
    // are): the last thing done to what leaves the plug-in, so the next plug-in in the chain never
    // works through the slow path such samples take on many processors.
    static void flushSubnormals (juce::AudioBuffer<float>& buffer) noexcept;
    // Ramps from 'from' to 'to' across the block and returns the gain now in force; a ramp between
    // two gains at unity leaves the audio untouched and returns exactly 1.
    // The multiplications run in the build given.
    static float rampGain (juce::AudioBuffer<float>& buffer, float from, float to, InstructionSet build) noexcept
    {
        // Unity on both ends is the common case: answered here, before any call.
        if (std::abs (from - 1.0f) < 1.0e-6f && std::abs (to - 1.0f) < 1.0e-6f)
            return 1.0f;
        return rampGainAway (buffer, from, to, build);
    }

private:
    // rampGain where either end is away from unity.
    static float rampGainAway (juce::AudioBuffer<float>& buffer, float from, float to, InstructionSet build) noexcept;
};
} // namespace family
