// The engine's sample loop against its straightforward form, kept here as the reference: one
// loop over the samples doing every step of the detector and both channels in turn, with libm's
// logarithms and powers and the monotonic-queue peak window. The engine's own loop must agree
// with it on drum-like material for every voicing, setting and parameter move. And every build of
// the fast loops equals the engine's plain form (PlainEngine.h) bit for bit on the same material.

#include "engine/Engine.h"
#include "engine/PlainEngine.h"
#include "engine/fast/Builds.h"
#include "tests/common/DrumSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
using namespace thrack;

float smoothstep (float u) noexcept { return u * u * (3.0f - 2.0f * u); }

float clamp01 (float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// An engine whose sample loop is the straightforward one. Preparation, parameter intake and the
// stages (pitch finder, tone curve, exciters) are the engine's own; the peak window is a queue
// of its own.
struct ReferenceEngine
{
    Engine e;
    std::vector<float> queueValues;
    std::vector<std::uint32_t> queueStamps;
    std::uint32_t queueMask = 0, queueHead = 0, queueTail = 0, queueClock = 0;

    void prepare (double fs)
    {
        e.prepare (fs);
        std::uint32_t capacity = 1;
        while (capacity < (std::uint32_t) e.detector.window.length + 2u)
            capacity <<= 1;
        queueValues.assign (capacity, 0.0f);
        queueStamps.assign (capacity, 0u);
        queueMask = capacity - 1u;
        queueHead = queueTail = queueClock = 0;
    }

    void setParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept
    {
        e.setParameters (modeRaw, amountRaw, thrackRaw, airRaw);
    }

    void process (float* ch0, float* ch1, int numSamples)
    {
        if (ch0 == nullptr || numSamples < 1)
            return;
#if defined(__SSE__) || defined(_M_X64)
        const unsigned int saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u);
#endif
        if (ch1 != nullptr)
            run<true> (ch0, ch1, numSamples);
        else
            run<false> (ch0, nullptr, numSamples);
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
#endif
    }

    template <bool stereo>
    void run (float* ch0, float* ch1, int numSamples)
    {
        const float k = e.control.controlStep;
        const float kPitch = k * 0.5f;

        const float t = e.control.thrackTarget;
        const float absT = std::fabs (t);
        const bool shaping = absT > 0.0001f;
        const bool attackSide = t > 0.0f;
        const float tenT = 10.0f * t;
        const float twelveAbsT = 12.0f * absT;
        const float sevenTSquared = 7.0f * (t * t);
        const float negAbsT = -absT;
        const float levelFallNow = t < 0.0f ? e.gains.levelFallSustain : e.gains.levelFall;

        float* const values = queueValues.data();
        std::uint32_t* const stamps = queueStamps.data();
        const std::uint32_t wMask = queueMask;
        const std::uint32_t wLength = (std::uint32_t) e.detector.window.length;
        std::uint32_t head = queueHead, tail = queueTail, clock = queueClock;

        float* const ring0 = e.lookAhead.ring[0].data();
        float* const ring1 = e.lookAhead.ring[1].data();
        const std::uint32_t dMask = e.lookAhead.mask;
        const std::uint32_t dLength = (std::uint32_t) e.lookAhead.length;
        std::uint32_t write = e.lookAhead.write;

        float fast = e.detector.envFast, slow = e.detector.envSlow, peakOfHit = e.detector.hitPeak, held = e.detector.heldPeak;
        bool wasInHit = e.detector.inHit;
        float gShapeHigh = e.gains.shapeGainHigh, gShapeLow = e.gains.shapeGainLow;
        float gLevelHigh = e.gains.levelGainHigh, gLevelLow = e.gains.levelGainLow;

        float amount = e.control.amountSmoothed, airMix = e.control.airSmoothed, pitchNow = e.control.pitchSmoothed;
        const float amountGoal = e.control.amountTarget, airGoal = e.control.airTarget;

        const Biquad split = e.split.low;
        BiquadState split0 = laneOf (e.split.state, 0), split1 = laneOf (e.split.state, 1);

        for (int i = 0; i < numSamples; ++i)
        {
            const float in0 = ch0[i];
            const float in1 = stereo ? ch1[i] : 0.0f;
            const float x = stereo ? (in0 + in1) * 0.5f : in0;

            e.pitch.step (x);

            // Control glide and the tone refresh.
            amount += (amountGoal - amount) * k;
            airMix += (airGoal - airMix) * k;
            pitchNow += (e.pitch.pitchHz - pitchNow) * kPitch;
            if ((++e.control.refreshCounter & 15u) == 0u
                && (e.tone.smileDirty || std::fabs (amount - e.tone.smileAmount) > 1e-5f || std::fabs (pitchNow - e.tone.smilePitch) > 0.01f)
                && ! (e.tone.modeChanged && e.tone.fadeLeft > 0))
            {
                const bool lowCutWasOn = e.tone.smile.lowCutOn;
                if (e.tone.modeChanged)
                {
                    e.tone.fadeSmile = e.tone.smile;
                    e.tone.fadeTone = e.tone.states;
                    e.tone.fadeLeft = e.tone.fadeLength;
                    e.tone.fadeToDry = false;
                    e.tone.modeChanged = false;
                }
                e.tone.smile = smileFor (e.control.mode, amount, pitchNow, e.control.sampleRate);
                if (e.tone.smile.lowCutOn && ! lowCutWasOn)
                {
                    // The low cut comes in with a mode change: its states were left from whenever it
                    // last ran and would kick the output; starting from rest keeps it continuous.
                    e.tone.states.lowCut1 = e.tone.states.lowCut2 = PairedState {};
                }
                e.tone.smileAmount = amount;
                e.tone.smilePitch = pitchNow;
                e.tone.smileDirty = false;
            }

            // Window peak: the largest |x| of the last windowLength samples.
            const float a = std::fabs (x);
            while (tail != head && a >= values[(tail - 1u) & wMask])
                --tail;
            values[tail & wMask] = a;
            stamps[tail & wMask] = clock;
            ++tail;
            while (clock - stamps[head & wMask] >= wLength)
                ++head;
            ++clock;
            const float peak = values[head & wMask];

            fast = peak + (fast - peak) * (peak > fast ? e.detector.fastAttack : e.detector.fastRelease);
            slow = peak + (slow - peak) * (peak > slow ? e.detector.slowAttack : e.detector.slowRelease);

            // Gain targets.
            float shapeTarget = 1.0f, levelTarget = 1.0f;
            bool hit = false;
            if (shaping)
            {
                if (slow > 0.001f)
                {
                    const float rise = 20.0f * std::log10 ((fast + 1e-9f) / (slow + 1e-9f));
                    hit = rise > 4.0f;
                    if (hit)
                    {
                        if (! wasInHit)
                            peakOfHit = fast;
                        peakOfHit = fast > peakOfHit ? fast : peakOfHit;
                    }
                    wasInHit = hit;

                    const float r = clamp01 (rise / 8.0f);
                    float gainDb;
                    if (attackSide)
                    {
                        gainDb = tenT * r;
                    }
                    else
                    {
                        const float below = -20.0f * std::log10 ((fast + 1e-9f) / (peakOfHit > 1e-9f ? peakOfHit : 1e-9f));
                        const float u1 = clamp01 ((below - 3.0f) / 17.0f);
                        const float u0 = clamp01 ((below - 40.0f) / 15.0f);
                        gainDb = twelveAbsT * smoothstep (u1) * (1.0f - smoothstep (u0)) - sevenTSquared * r;
                    }
                    if (gainDb != 0.0f)
                        shapeTarget = std::pow (10.0f, gainDb / 20.0f);
                }

                if (peak > held)
                    held = peak;
                else
                    held *= e.detector.heldDecay;
                if (held > 0.001f)
                {
                    const float over = 20.0f * std::log10 ((peak + 1e-9f) / (held + 1e-9f)) + 8.0f;
                    float reductionDb = 0.0f;
                    if (over > 2.0f)
                        reductionDb = 0.6f * over;
                    else if (over > -2.0f)
                    {
                        const float knee = over + 2.0f;
                        reductionDb = 0.075f * (knee * knee);
                    }
                    if (reductionDb != 0.0f)
                        levelTarget = std::pow (10.0f, negAbsT * reductionDb / 20.0f);
                }
            }

            // Gain smoothing.
            gLevelHigh = levelTarget + (gLevelHigh - levelTarget) * (gLevelHigh <= levelTarget ? e.gains.levelRise : levelFallNow);
            gLevelLow = gLevelLow + (gLevelHigh - gLevelLow) * e.gains.levelLowStep;
            gShapeHigh = shapeTarget + (gShapeHigh - shapeTarget) * (shapeTarget > gShapeHigh ? e.gains.shapeRise : (hit ? e.gains.shapeFallHit : e.gains.shapeFall));
            gShapeLow = shapeTarget + (gShapeLow - shapeTarget) * (shapeTarget > gShapeLow ? e.gains.lowRise : (hit ? e.gains.lowFallHit : e.gains.lowFall));

            const bool active = std::fabs (gShapeHigh - 1.0f) > 1e-6f || std::fabs (gShapeLow - 1.0f) > 1e-6f
                                || std::fabs (gLevelHigh - 1.0f) > 1e-6f || std::fabs (gLevelLow - 1.0f) > 1e-6f;
            const float highGain = gShapeHigh * gLevelHigh;
            const float lowGain = gShapeLow * gLevelLow;

            // Look-ahead delay.
            const std::uint32_t writeAt = write & dMask;
            const std::uint32_t readAt = (write - dLength) & dMask;
            ++write;
            ring0[writeAt] = in0;
            float y0 = ring0[readAt];
            float y1 = 0.0f;
            if (stereo)
            {
                ring1[writeAt] = in1;
                y1 = ring1[readAt];
            }

            // Tone, exciters, band split and gains per channel (the tone stage and its fades are
            // the engine's own one-sample form; what is compared here is the engine's fast path).
            const bool airOn = airMix > 0.0001f;
            e.tone.followSwitch (amount);
            y0 = e.tone.sample (0, y0, amount, e.exciters);
            if (stereo)
                y1 = e.tone.sample (1, y1, amount, e.exciters);
            if (e.tone.fadeLeft > 0)
                --e.tone.fadeLeft;
            if (airOn)
            {
                y0 = e.exciters.air (0, y0, airMix);
                if (stereo)
                    y1 = e.exciters.air (1, y1, airMix);
            }

            const float low0 = runBiquad (split, split0, y0);
            if (active)
                y0 = (y0 - low0) * highGain + low0 * lowGain;
            ch0[i] = y0;

            if (stereo)
            {
                const float low1 = runBiquad (split, split1, y1);
                if (active)
                    y1 = (y1 - low1) * highGain + low1 * lowGain;
                ch1[i] = y1;
            }
        }

        queueHead = head;
        queueTail = tail;
        queueClock = clock;
        e.lookAhead.write = write;
        e.detector.envFast = fast;
        e.detector.envSlow = slow;
        e.detector.hitPeak = peakOfHit;
        e.detector.heldPeak = held;
        e.detector.inHit = wasInHit;
        e.gains.shapeGainHigh = gShapeHigh;
        e.gains.shapeGainLow = gShapeLow;
        e.gains.levelGainHigh = gLevelHigh;
        e.gains.levelGainLow = gLevelLow;
        e.control.amountSmoothed = amount;
        e.control.airSmoothed = airMix;
        e.control.pitchSmoothed = pitchNow;
        setLane (e.split.state, 0, split0);
        setLane (e.split.state, 1, split1);
    }
};

struct Setting
{
    float mode, amount, thrack, air;
};

// A run of settings, each held for `segment` samples (the last one to the end).
struct Scenario
{
    const char* name;
    std::vector<Setting> settings;
    double segmentSeconds;
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        { "neutral", { { 0, 0, 0, 0 } }, 1.0 },
        { "attack", { { 0, 0, 100, 0 } }, 1.0 },
        { "sustain", { { 0, 0, -100, 0 } }, 1.0 },
        { "partial", { { 1, 0, 37, 0 }, { 1, 0, -63, 0 } }, 0.5 },
        { "everything", { { 0, 100, -100, 1 } }, 1.0 },
        { "voicings", { { 1, 100, 100, 1 }, { 2, 60, -100, 0 }, { 3, 100, 50, 1 }, { 4, 100, -100, 1 } }, 0.3 },
        // Moves: tone and air gliding in and out, mode changes with their crossfade, thrack
        // flipping sides and returning to zero while the gains settle.
        { "moves", { { 0, 0, 0, 0 }, { 0, 100, 100, 1 }, { 2, 50, -100, 0 }, { 4, 100, -30, 1 }, { 4, 0, 0, 0 }, { 1, 80, 60, 1 }, { 1, 80, 0, 0 } }, 0.15 },
        // Voicing changes while everything else rests: the tone curve crossfades with nothing on.
        { "idle voicings", { { 0, 0, 0, 0 }, { 3, 0, 0, 0 }, { 1, 0, 0, 0 } }, 0.3 },
        // The tone chain going out (amount held at 0 long enough for the glide to reach it) and
        // coming back, with voicing changes around the moments it does.
        { "tone out and back", { { 4, 100, 0, 0 }, { 4, 0, 0, 0 }, { 4, 60, 30, 0 }, { 0, 0, 0, 1 }, { 2, 0, 0, 1 }, { 4, 80, -50, 0 } }, 0.3 },
    };
    return all;
}

// Runs two engines side by side over the signal in blocks of the pattern, the scenario's settings
// changing between blocks. After every block, check (pos, n, outA, outB) looks at both outputs
// (two channels each; the second one unused in mono); it returns false to stop.
template <typename A, typename B, typename Check>
void sideBySide (A& a, B& b, const testsignals::Signal& s, const Scenario& scenario, double fs, bool stereo, const std::vector<int>& blocks,
                 Check check)
{
    const Setting& first = scenario.settings.front();
    a.setParameters (first.mode, first.amount, first.thrack, first.air);
    b.setParameters (first.mode, first.amount, first.thrack, first.air);
    a.prepare (fs);
    b.prepare (fs);

    std::vector<float> outA[2] = { s.left, s.right }, outB[2] = { s.left, s.right };
    const int total = (int) s.left.size();
    const int segment = std::max (1, (int) (scenario.segmentSeconds * fs));
    for (int pos = 0, k = 0; pos < total; ++k)
    {
        const int n = std::min (blocks[(size_t) k % blocks.size()], total - pos);
        const Setting& now = scenario.settings[std::min ((size_t) (pos / segment), scenario.settings.size() - 1)];
        a.setParameters (now.mode, now.amount, now.thrack, now.air);
        b.setParameters (now.mode, now.amount, now.thrack, now.air);
        a.process (outA[0].data() + pos, stereo ? outA[1].data() + pos : nullptr, n);
        b.process (outB[0].data() + pos, stereo ? outB[1].data() + pos : nullptr, n);
        if (! check (pos, n, outA, outB))
            return;
        pos += n;
    }
}

// Runs the engine and the reference side by side and returns the largest difference between
// their outputs.
double largestDifference (const testsignals::Signal& s, const Scenario& scenario, double fs, bool stereo, const std::vector<int>& blocks)
{
    Engine fast;
    ReferenceEngine reference;
    double worst = 0.0;
    sideBySide (fast, reference, s, scenario, fs, stereo, blocks, [&] (int pos, int n, const auto& a, const auto& b) {
        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
            for (int i = pos; i < pos + n; ++i)
                worst = std::max (worst, (double) std::abs (a[ch][(size_t) i] - b[ch][(size_t) i]));
        // The detector itself (peak window, envelopes, hit tracking, held peak) takes no shortcut.
        EXPECT_NEAR (fast.detector.envFast, reference.e.detector.envFast, 1e-6f * reference.e.detector.envFast);
        EXPECT_NEAR (fast.detector.envSlow, reference.e.detector.envSlow, 1e-6f * reference.e.detector.envSlow);
        EXPECT_NEAR (fast.detector.heldPeak, reference.e.detector.heldPeak, 1e-6f * reference.e.detector.heldPeak);
        EXPECT_NEAR (fast.detector.hitPeak, reference.e.detector.hitPeak, 1e-6f * reference.e.detector.hitPeak);
        EXPECT_EQ (fast.detector.inHit, reference.e.detector.inHit);
        return true;
    });
    return worst;
}

const std::vector<std::vector<int>> blockPatterns = { { 64 }, { 512 }, { 1, 7, 64, 500, 16, 3, 1024, 129 } };

// The builds this processor runs.
std::vector<family::InstructionSet> builds()
{
    std::vector<family::InstructionSet> all = { family::InstructionSet::baseline };
    if (family::processorRuns (family::InstructionSet::avx2))
        all.push_back (family::InstructionSet::avx2);
    return all;
}

// Runs an engine in the given build and the plain form side by side; returns in how many blocks
// (counted per channel) an output sample differs in any bit, and stops at the first block after
// which the records' states differ.
int samplesApartFromPlain (family::InstructionSet build, const testsignals::Signal& s, const Scenario& scenario, double fs, bool stereo,
                           const std::vector<int>& blocks)
{
    family::preferInstructionSet (build);
    Engine fast;
    PlainEngine plain;
    int apart = 0;
    sideBySide (fast, plain, s, scenario, fs, stereo, blocks, [&] (int pos, int n, const auto& a, const auto& b) {
        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
            apart += std::memcmp (a[ch].data() + pos, b[ch].data() + pos, (size_t) n * sizeof (float)) != 0;
        const Engine& p = plain.engine;
        const bool statesEqual = fast.split.state.s1[0] == p.split.state.s1[0] && fast.split.state.s2[0] == p.split.state.s2[0]
                                 && fast.tone.stateSum() == p.tone.stateSum() && fast.detector.heldPeak == p.detector.heldPeak
                                 && fast.gains.shapeGainHigh == p.gains.shapeGainHigh && fast.gains.levelGainLow == p.gains.levelGainLow
                                 && fast.control.pitchSmoothed == p.control.pitchSmoothed && fast.pitch.pitchHz == p.pitch.pitchHz;
        if (! statesEqual)
        {
            ADD_FAILURE() << "states apart after the block ending at sample " << pos + n;
            ++apart;
        }
        return statesEqual;
    });
    family::preferBestInstructionSet();
    EXPECT_EQ (fast.build, build);
    return apart;
}
} // namespace

TEST (EngineReference, DrumLoopMatchesForEverySettingRateLayoutAndBlocking)
{
    // 4 kHz has a look-ahead (10 samples) shorter than the engine's stretches of 16.
    for (double fs : { 44100.0, 48000.0, 96000.0, 4000.0, 22050.0 })
    {
        const auto loop = testsignals::drumLoop (fs, 1.2);
        for (const auto& scenario : scenarios())
            for (bool stereo : { true, false })
                for (const auto& blocks : blockPatterns)
                {
                    SCOPED_TRACE (testing::Message() << scenario.name << ", " << fs << " Hz, " << (stereo ? "stereo" : "mono")
                                                     << ", blocks of " << blocks.front() << (blocks.size() > 1 ? " and more" : ""));
                    EXPECT_LE (largestDifference (loop, scenario, fs, stereo, blocks), 1e-5);
                }
    }
}

TEST (EngineReference, SingleHitsSilenceAndFullScaleMatch)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& s : testsignals::drumSignals (fs))
            for (const auto& scenario : scenarios())
            {
                SCOPED_TRACE (testing::Message() << s.name << ", " << scenario.name << ", " << fs << " Hz");
                const double worst = largestDifference (s, scenario, fs, true, blockPatterns[2]);
                EXPECT_LE (worst, 1e-5);
                if (s.name == "silence")
                {
                    EXPECT_EQ (worst, 0.0);
                }
            }
}

TEST (EngineReference, EveryBuildEqualsThePlainEngineBitForBit)
{
    // The settings, rates, layouts and blockings above, and the single hits, silence and full
    // scale: every setting move, mode change (tone crossfade), fade of the tone chain and stretch
    // whose low band goes unused.
    for (double fs : { 44100.0, 48000.0, 96000.0, 4000.0, 22050.0 })
    {
        std::vector<testsignals::Signal> signals = { testsignals::drumLoop (fs, 1.2) };
        if (fs == 48000.0)
            for (const auto& s : testsignals::drumSignals (fs))
                signals.push_back (s);
        for (const auto& s : signals)
            for (const auto& scenario : scenarios())
                for (bool stereo : { true, false })
                    for (const auto& blocks : blockPatterns)
                        for (auto build : builds())
                        {
                            SCOPED_TRACE (testing::Message() << s.name << ", " << scenario.name << ", " << fs << " Hz, "
                                                             << (stereo ? "stereo" : "mono") << ", blocks of " << blocks.front()
                                                             << (blocks.size() > 1 ? " and more" : "")
                                                             << (build == family::InstructionSet::avx2 ? ", AVX2" : ", baseline"));
                            EXPECT_EQ (samplesApartFromPlain (build, s, scenario, fs, stereo, blocks), 0) << "blocks whose output differs";
                        }
    }
}

TEST (EngineReference, MonoBlocksBetweenStereoOnesKeepEveryBuildEqualToThePlainEngine)
{
    // A host that hands over mono blocks between stereo ones, without preparing again: in a mono
    // block the second channel's filters run on silence, in the fast builds' second lanes as in the
    // plain form, so the stereo blocks after it start from the same states. Every stage on, and a
    // mode change half way (the tone crossfade runs across a switch of layout).
    const double fs = 48000.0;
    const auto loop = testsignals::drumLoop (fs, 0.8);
    const int total = (int) loop.left.size();
    constexpr int blocks[] = { 64, 7, 500, 16, 129, 3 };
    for (auto build : builds())
    {
        SCOPED_TRACE (build == family::InstructionSet::avx2 ? "AVX2" : "baseline");
        family::preferInstructionSet (build);
        Engine fast;
        PlainEngine plain;
        fast.setParameters (0.0f, 100.0f, -100.0f, 1.0f);
        plain.setParameters (0.0f, 100.0f, -100.0f, 1.0f);
        fast.prepare (fs);
        plain.prepare (fs);
        std::vector<float> a[2] = { loop.left, loop.right }, b[2] = { loop.left, loop.right };
        int apart = 0, monoBlocks = 0;
        for (int pos = 0, k = 0; pos < total; ++k)
        {
            const int n = std::min (blocks[k % 6], total - pos);
            const bool stereo = k % 3 != 1;
            monoBlocks += stereo ? 0 : 1;
            if (pos > total / 2)
            {
                fast.setParameters (4.0f, 60.0f, 50.0f, 1.0f);
                plain.setParameters (4.0f, 60.0f, 50.0f, 1.0f);
            }
            fast.process (a[0].data() + pos, stereo ? a[1].data() + pos : nullptr, n);
            plain.process (b[0].data() + pos, stereo ? b[1].data() + pos : nullptr, n);
            for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
                apart += std::memcmp (a[ch].data() + pos, b[ch].data() + pos, (size_t) n * sizeof (float)) != 0;
            const Engine& p = plain.engine;
            for (int c = 0; c < 2; ++c)
            {
                EXPECT_EQ (fast.split.state.s1[c], p.split.state.s1[c]) << "channel " << c << ", block ending at " << pos + n;
                EXPECT_EQ (fast.exciters.states.airShelf.s2[c], p.exciters.states.airShelf.s2[c]) << "channel " << c;
            }
            EXPECT_EQ (fast.tone.stateSum(), p.tone.stateSum()) << "block ending at " << pos + n;
            pos += n;
        }
        EXPECT_EQ (apart, 0) << "blocks whose output differs";
        EXPECT_GT (monoBlocks, 10);
        EXPECT_NE (fast.split.state.s1[1], 0.0); // the second channel's filters did move
    }
    family::preferBestInstructionSet();
}
