#include "engine/Engine.h"

#include <cmath>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
 #include <xmmintrin.h>
 #define THRACK_SSE_CSR 1
#endif

namespace thrack
{
namespace
{
// Flush denormal results to zero and treat denormal inputs as zero while the engine runs; the
// caller's mode comes back on every exit.
struct DenormalGuard
{
#if defined(THRACK_SSE_CSR)
    unsigned int saved;
    DenormalGuard() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); } // FTZ | DAZ
    ~DenormalGuard() { _mm_setcsr (saved); }
#elif defined(__aarch64__)
    std::uint64_t saved;
    DenormalGuard() noexcept
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushing = saved | (std::uint64_t (1) << 24); // FZ
        asm volatile ("msr fpcr, %0" : : "r"(flushing));
    }
    ~DenormalGuard() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }
#else
    DenormalGuard() noexcept {}
#endif
    DenormalGuard (const DenormalGuard&) = delete;
    DenormalGuard& operator= (const DenormalGuard&) = delete;
};

// One-pole coefficient of a time constant in seconds, in single precision.
float onePole (float seconds, double fs) noexcept
{
    return std::exp (-1.0f / (seconds * (float) fs));
}

int nextPowerOfTwo (int atLeast) noexcept
{
    int n = 1;
    while (n < atLeast)
        n <<= 1;
    return n;
}

int lookAheadFor (double fs) noexcept
{
    const long d = std::lround (fs * 0.0025);
    return d > 0 ? (int) d : 0;
}

float smoothstep (float u) noexcept { return u * u * (3.0f - 2.0f * u); }

float clamp01 (float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Clamps to lo..hi; anything that is not a number counts as 0.
float clampRaw (float v, float lo, float hi) noexcept
{
    if (v >= lo && v <= hi)
        return v;
    if (v > hi)
        return hi;
    if (v < lo)
        return lo;
    return 0.0f;
}
} // namespace

Engine::Engine() noexcept
{
    pitch.setMode (spec (0));
    pitchSmoothed = pitch.pitchHz;
}

int Engine::latencySamples() const noexcept { return delayLength; }

void Engine::prepare (double fs)
{
    // A rate a host could never run at would size the rings from garbage; keep the last one.
    if (! (fs > 0.0 && std::isfinite (fs)))
        fs = sampleRate;

    sampleRate = fs;
    pitch.sampleRate = fs;
    pitch.prepare (fs);
    exciters.design (fs);

    // Sliding peak window over 16 ms.
    {
        const long w = std::lround (fs * 0.016);
        windowLength = w < 2 ? 1 : (int) w;
        windowCapacity = nextPowerOfTwo (windowLength + 2);
        windowMask = (std::uint32_t) windowCapacity - 1u;
        windowValues.assign ((size_t) windowCapacity, 0.0f);
        windowStamps.assign ((size_t) windowCapacity, 0u);
    }

    // Look-ahead delay of 2.5 ms.
    delayLength = lookAheadFor (fs);
    delayCapacity = nextPowerOfTwo (delayLength + 2);
    delayMask = (std::uint32_t) delayCapacity - 1u;
    for (auto& ring : delayRing)
        ring.assign ((size_t) delayCapacity, 0.0f);

    fastAttack = onePole (0.0004f, fs);
    fastRelease = onePole (0.003f, fs);
    slowAttack = onePole (0.02f, fs);
    slowRelease = onePole (0.12f, fs);
    shapeRise = onePole (0.001f, fs);
    shapeFall = onePole (0.012f, fs);
    shapeFallHit = onePole (0.0008f, fs);
    lowRise = onePole (0.005f, fs);
    lowFall = onePole (0.04f, fs);
    lowFallHit = onePole (0.0008f, fs);
    levelFallSustain = onePole (0.0002f, fs);
    levelFall = onePole (0.04f, fs);
    levelRise = onePole (0.004f, fs);
    levelLowStep = 1.0f - onePole (0.008f, fs);
    heldDecay = onePole (1.5f, fs);
    controlStep = 1.0f - std::exp (-1.0f / ((float) fs * 0.03f));

    splitLow = designLowPass (150.0, 1.41421356, fs);

    // Reset every piece of signal state; targets and mode stay.
    amountSmoothed = amountTarget;
    airSmoothed = airTarget;
    pitchSmoothed = pitch.pitchHz;
    tone[0] = ToneState {};
    tone[1] = ToneState {};
    fadeLength = std::max (1, (int) std::lround (fs * 0.005));
    fadeLeft = 0;
    modeChanged = false;
    exciters.reset();
    splitState[0] = BiquadState {};
    splitState[1] = BiquadState {};
    delayWrite = 0;
    shapeGainHigh = shapeGainLow = levelGainHigh = levelGainLow = 1.0f;
    envFast = envSlow = hitPeak = heldPeak = 0.0f;
    inHit = false;
    windowHead = windowTail = windowClock = 0;

    smile = smileFor (mode, amountSmoothed, pitchSmoothed, sampleRate);
    smileAmount = amountSmoothed;
    smilePitch = pitchSmoothed;
    smileDirty = false;
}

void Engine::setParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept
{
    const int m = (int) (clampRaw (modeRaw, 0.0f, 4.0f) + 0.5f);
    if (m != mode)
    {
        mode = m;
        pitch.setMode (spec (m));
        pitchSmoothed = pitch.pitchHz; // a new voicing jumps to its start pitch
        smileDirty = true;
        modeChanged = true;
    }

    airTarget = airRaw > 0.5f ? 1.0f : 0.0f;
    amountTarget = clampRaw (amountRaw, 0.0f, 100.0f) * 0.01f;
    thrackTarget = clampRaw (thrackRaw, -100.0f, 100.0f) * 0.01f;
}

void Engine::process (float* ch0, float* ch1, int numSamples) noexcept
{
    if (ch0 == nullptr || numSamples < 1 || windowValues.empty())
        return;

    DenormalGuard guard;
    if (ch1 != nullptr)
        run<true> (ch0, ch1, numSamples);
    else
        run<false> (ch0, nullptr, numSamples);
}

template <bool stereo>
void Engine::run (float* ch0, float* ch1, int numSamples) noexcept
{
    // Everything touched on every sample lives in locals for the block: the channel pointers
    // could otherwise alias the members and force a reload after every store.
    const float k = controlStep;
    const float kPitch = k * 0.5f;

    const float t = thrackTarget;
    const float absT = std::fabs (t);
    const bool shaping = absT > 0.0001f;
    const bool attackSide = t > 0.0f;
    const float tenT = 10.0f * t;
    const float twelveAbsT = 12.0f * absT;
    const float sevenTSquared = 7.0f * (t * t);
    const float negAbsT = -absT;
    const float levelFallNow = t < 0.0f ? levelFallSustain : levelFall;

    float* const values = windowValues.data();
    std::uint32_t* const stamps = windowStamps.data();
    const std::uint32_t wMask = windowMask;
    const std::uint32_t wLength = (std::uint32_t) windowLength;
    std::uint32_t head = windowHead, tail = windowTail, clock = windowClock;

    float* const ring0 = delayRing[0].data();
    float* const ring1 = delayRing[1].data();
    const std::uint32_t dMask = delayMask;
    const std::uint32_t dLength = (std::uint32_t) delayLength;
    std::uint32_t write = delayWrite;

    float fast = envFast, slow = envSlow, peakOfHit = hitPeak, held = heldPeak;
    bool wasInHit = inHit;
    float gShapeHigh = shapeGainHigh, gShapeLow = shapeGainLow;
    float gLevelHigh = levelGainHigh, gLevelLow = levelGainLow;

    float amount = amountSmoothed, airMix = airSmoothed, pitchNow = pitchSmoothed;
    const float amountGoal = amountTarget, airGoal = airTarget;

    const Biquad split = splitLow;
    BiquadState split0 = splitState[0], split1 = splitState[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const float in0 = ch0[i];
        const float in1 = stereo ? ch1[i] : 0.0f;
        const float x = stereo ? (in0 + in1) * 0.5f : in0;

        pitch.step (x);

        // Control glide and the tone refresh.
        amount += (amountGoal - amount) * k;
        airMix += (airGoal - airMix) * k;
        pitchNow += (pitch.pitchHz - pitchNow) * kPitch;
        if ((++refreshCounter & 15u) == 0u
            && (smileDirty || std::fabs (amount - smileAmount) > 1e-5f || std::fabs (pitchNow - smilePitch) > 0.01f))
        {
            const bool lowCutWasOn = smile.lowCutOn;
            if (modeChanged)
            {
                fadeSmile = smile;
                fadeTone[0] = tone[0];
                fadeTone[1] = tone[1];
                fadeLeft = fadeLength;
                modeChanged = false;
            }
            smile = smileFor (mode, amount, pitchNow, sampleRate);
            if (smile.lowCutOn && ! lowCutWasOn)
            {
                // The low cut comes in with a mode change: its states were left from whenever it
                // last ran and would kick the output; starting from rest keeps it continuous.
                for (auto& t : tone)
                    t.lowCut1 = t.lowCut2 = BiquadState {};
            }
            smileAmount = amount;
            smilePitch = pitchNow;
            smileDirty = false;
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

        fast = peak + (fast - peak) * (peak > fast ? fastAttack : fastRelease);
        slow = peak + (slow - peak) * (peak > slow ? slowAttack : slowRelease);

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
                held *= heldDecay;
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
        gLevelHigh = levelTarget + (gLevelHigh - levelTarget) * (gLevelHigh <= levelTarget ? levelRise : levelFallNow);
        gLevelLow = gLevelLow + (gLevelHigh - gLevelLow) * levelLowStep;
        gShapeHigh = shapeTarget + (gShapeHigh - shapeTarget) * (shapeTarget > gShapeHigh ? shapeRise : (hit ? shapeFallHit : shapeFall));
        gShapeLow = shapeTarget + (gShapeLow - shapeTarget) * (shapeTarget > gShapeLow ? lowRise : (hit ? lowFallHit : lowFall));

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

        // Tone, exciters, band split and gains per channel.
        const bool toneOn = amount > 0.0001f;
        const bool airOn = airMix > 0.0001f;
        if (toneOn)
        {
            float t0 = runTone (smile, tone[0], y0);
            float t1 = stereo ? runTone (smile, tone[1], y1) : 0.0f;
            if (fadeLeft > 0)
            {
                const float w = (float) fadeLeft / (float) fadeLength;
                t0 += (runTone (fadeSmile, fadeTone[0], y0) - t0) * w;
                if (stereo)
                    t1 += (runTone (fadeSmile, fadeTone[1], y1) - t1) * w;
            }
            y0 = exciters.harmonics (0, t0, amount);
            if (stereo)
                y1 = exciters.harmonics (1, t1, amount);
        }
        if (fadeLeft > 0)
            --fadeLeft;
        if (airOn)
        {
            y0 = exciters.air (0, y0, airMix);
            if (stereo)
                y1 = exciters.air (1, y1, airMix);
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

    windowHead = head;
    windowTail = tail;
    windowClock = clock;
    delayWrite = write;
    envFast = fast;
    envSlow = slow;
    hitPeak = peakOfHit;
    heldPeak = held;
    inHit = wasInHit;
    shapeGainHigh = gShapeHigh;
    shapeGainLow = gShapeLow;
    levelGainHigh = gLevelHigh;
    levelGainLow = gLevelLow;
    amountSmoothed = amount;
    airSmoothed = airMix;
    pitchSmoothed = pitchNow;
    splitState[0] = split0;
    splitState[1] = split1;
}
} // namespace thrack
