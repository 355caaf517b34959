#include "engine/Engine.h"

#include "engine/FastMath.h"
#include "engine/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        windowValues.assign ((size_t) windowCapacity, 0.0f);
        windowSuffix.assign ((size_t) windowLength + 1, 0.0f);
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
    {
        // One sample of the split moves its state by s1' = -a1 s1 + s2 + c1 x, s2' = -a2 s1 + c2 x
        // (c1 = b1 - a1 b0, c2 = b2 - a2 b0): s' = A s + B x. L of them: A^L s plus
        // A^(L - 1 - j) B x[j] for each input, and A^(L - 1 - j) = A^(15 - (16 - L + j)).
        const double a[2][2] = { { -splitLow.a1, 1.0 }, { -splitLow.a2, 0.0 } };
        const double b[2] = { splitLow.b1 - splitLow.a1 * splitLow.b0, splitLow.b2 - splitLow.a2 * splitLow.b0 };
        double power[2][2] = { { 1.0, 0.0 }, { 0.0, 1.0 } }; // A^L
        for (int length = 0; length <= 16; ++length)
        {
            std::memcpy (splitJump[length], power, sizeof power);
            if (length < 16)
                for (int r = 0; r < 2; ++r)
                    splitJumpInput[15 - length][r] = power[r][0] * b[0] + power[r][1] * b[1];
            double next[2][2];
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c)
                    next[r][c] = a[r][0] * power[0][c] + a[r][1] * power[1][c];
            std::memcpy (power, next, sizeof power);
        }
    }

    resetSignalState();
}

void Engine::resetSignalState() noexcept
{
    // Every piece of signal state; targets and mode stay.
    amountSmoothed = amountTarget;
    airSmoothed = airTarget;
    pitchSmoothed = pitch.pitchHz;
    tone[0] = ToneState {};
    tone[1] = ToneState {};
    fadeTone[0] = ToneState {};
    fadeTone[1] = ToneState {};
    fadeLength = std::max (1, (int) std::lround (sampleRate * 0.005));
    fadeLeft = 0;
    modeChanged = false;
    toneOn = amountSmoothed > 0.0001f;
    fadeToDry = false;
    exciters.reset();
    splitState[0] = BiquadState {};
    splitState[1] = BiquadState {};
    delayWrite = 0;
    shapeGainHigh = shapeGainLow = levelGainHigh = levelGainLow = 1.0f;
    envFast = envSlow = hitPeak = heldPeak = 0.0f;
    inHit = false;
    windowClock = 0;
    windowPrefix = 0.0f;
    windowFill = 0;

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

    if (! signalStateIsFinite())
        recoverFromNonFinite();
}

bool Engine::signalStateIsFinite() const noexcept
{
    // One sum: a NaN or an infinity anywhere makes it non-finite.
    double sum = (double) envFast + envSlow + hitPeak + heldPeak + windowPrefix
                 + shapeGainHigh + shapeGainLow + levelGainHigh + levelGainLow
                 + pitch.lp1 + pitch.lp2 + pitch.trigFast + pitch.trigSlow + pitch.accumulator;
    auto add = [&sum] (const BiquadState& st) { sum += st.s1 + st.s2; };
    for (int c = 0; c < 2; ++c)
    {
        add (splitState[c]);
        for (const ToneState* t : { &tone[c], &fadeTone[c] })
        {
            add (t->pitchBell);
            add (t->dipBell);
            add (t->top);
            add (t->lowCut1);
            add (t->lowCut2);
        }
        add (exciters.exciteHighPassState[c]);
        add (exciters.exciteBellState[c]);
        add (exciters.exciteLowPassState[c]);
        add (exciters.airShelfState[c]);
        add (exciters.airHighPassState[c]);
        add (exciters.airLowPassState[c]);
        sum += (double) exciters.exciteDcIn[c] + exciters.exciteDcOut[c] + exciters.airDcIn[c] + exciters.airDcOut[c];
    }
    return std::isfinite (sum);
}

void Engine::followToneSwitch (float amount) noexcept
{
    // A switch that comes while a fade runs waits for it to end (5 ms at most): the sound fading
    // out is never dropped half way.
    if ((amount > 0.0001f) == toneOn || fadeLeft > 0)
        return;

    toneOn = ! toneOn;
    if (toneOn)
    {
        // Back in: from rest, fading in from the dry signal (the plain set passes it through).
        tone[0] = tone[1] = ToneState {};
        fadeSmile = Smile {};
        fadeToDry = false;
    }
    else
    {
        fadeSmile = smile;
        fadeTone[0] = tone[0];
        fadeTone[1] = tone[1];
        fadeToDry = true;
    }
    fadeLeft = fadeLength;
}

float Engine::toneSample (int ch, float y, float amount) noexcept
{
    if (toneOn)
    {
        float t = runTone (smile, tone[ch], y);
        if (fadeLeft > 0)
        {
            const float w = (float) fadeLeft / (float) fadeLength;
            t += (runTone (fadeSmile, fadeTone[ch], y) - t) * w;
        }
        return exciters.harmonics (ch, t, amount);
    }
    if (fadeToDry && fadeLeft > 0)
    {
        const float w = (float) fadeLeft / (float) fadeLength;
        return y + (runTone (fadeSmile, fadeTone[ch], y) - y) * w;
    }
    return y;
}

void Engine::recoverFromNonFinite() noexcept
{
    // Start again from silence, as after preparation, without touching the pitch found so far:
    // the look-ahead and the peak window held the bad samples too.
    for (auto& ring : delayRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (windowValues.begin(), windowValues.end(), 0.0f);
    std::fill (windowSuffix.begin(), windowSuffix.end(), 0.0f);
    pitch.clearSignal();
    resetSignalState();
}

namespace
{
// The block is worked through in stretches of at most 16 samples, each starting where the tone
// refresh may happen. The detector runs first over the whole stretch and leaves, per sample, what
// the channels need; then both channels run through the look-ahead, the tone and exciter stages,
// the band split and the gains side by side.
constexpr int stretchCapacity = 16;

struct StretchValues
{
    // What the channels take from the detector.
    float highGain[stretchCapacity];
    float lowGain[stretchCapacity];
    float amount[stretchCapacity];
    float air[stretchCapacity];
    bool active[stretchCapacity];

    // The gain computer's working values. Its logarithms and powers have no dependence from
    // sample to sample, so they run over the whole stretch, four samples at a time; the steps
    // that carry state (envelopes, hit tracking, smoothing) run one sample at a time around them.
    float peak[stretchCapacity], fast[stretchCapacity], slow[stretchCapacity], held[stretchCapacity];
    float riseRatio[stretchCapacity], riseLog[stretchCapacity];
    float levelRatio[stretchCapacity], levelLog[stretchCapacity], levelArg[stretchCapacity], levelTarget[stretchCapacity];
    float r[stretchCapacity], peakOfHit[stretchCapacity], below[stretchCapacity], belowLog[stretchCapacity];
    float shapeArg[stretchCapacity], shapeTarget[stretchCapacity];
    bool hit[stretchCapacity], slowOk[stretchCapacity];

    // Whether any sample of the stretch runs the tone and harmonics, or the air stage, or has
    // its gains applied.
    bool anyTone = false, anyAir = false, anyActive = false;

    StretchValues() noexcept
    {
        // Lanes past the end of a short stretch are computed too: keep them ordinary numbers.
        for (int j = 0; j < stretchCapacity; ++j)
        {
            peak[j] = fast[j] = slow[j] = held[j] = peakOfHit[j] = 1.0f;
            highGain[j] = lowGain[j] = 1.0f;
            amount[j] = air[j] = r[j] = 0.0f;
            slowOk[j] = hit[j] = active[j] = false;
        }
    }
};

// Every filter and DC-blocker state of both channels' paths, held in paired form for the block.
// The band split is always in use; the tone chain, the harmonics and the air stage are brought
// into paired form the first time a block needs them, and handed back at its end.
struct ChannelPath
{
    Engine& e;
    const bool stereo;

    PairedBiquad split;
    PairedState splitState;
    const float dcPole;

    bool toneReady = false, harmonicsReady = false, airReady = false;

    PairedBiquad lowCut1, lowCut2, pitchBell, dipBell, top;
    bool lowCutOn = false, topOn = false;
    PairedState lowCut1State, lowCut2State, pitchBellState, dipBellState, topState;

    PairedBiquad exciteHighPass, exciteBell, exciteLowPass;
    PairedState exciteHighPassState, exciteBellState, exciteLowPassState;
    FloatPair exciteDcIn, exciteDcOut;

    PairedBiquad airShelf, airHighPass, airLowPass;
    PairedState airShelfState, airHighPassState, airLowPassState;
    FloatPair airDcIn, airDcOut;

    ChannelPath (Engine& engine, bool isStereo) noexcept
        : e (engine), stereo (isStereo), split (engine.splitLow), splitState (engine.splitState[0], engine.splitState[1]),
          dcPole (engine.exciters.dcPole)
    {
    }

    ChannelPath (const ChannelPath&) = delete;
    ChannelPath& operator= (const ChannelPath&) = delete;

    void setSmile (const Smile& s) noexcept
    {
        lowCut1 = PairedBiquad (s.lowCut1);
        lowCut2 = PairedBiquad (s.lowCut2);
        pitchBell = PairedBiquad (s.pitchBell);
        dipBell = PairedBiquad (s.dipBell);
        top = PairedBiquad (s.top);
        lowCutOn = s.lowCutOn;
        topOn = s.topOn;
    }

    void prepareTone() noexcept
    {
        if (toneReady)
            return;
        setSmile (e.smile);
        lowCut1State = PairedState (e.tone[0].lowCut1, e.tone[1].lowCut1);
        lowCut2State = PairedState (e.tone[0].lowCut2, e.tone[1].lowCut2);
        pitchBellState = PairedState (e.tone[0].pitchBell, e.tone[1].pitchBell);
        dipBellState = PairedState (e.tone[0].dipBell, e.tone[1].dipBell);
        topState = PairedState (e.tone[0].top, e.tone[1].top);
        toneReady = true;
    }

    void prepareHarmonics() noexcept
    {
        if (harmonicsReady)
            return;
        const Exciters& x = e.exciters;
        exciteHighPass = PairedBiquad (x.exciteHighPass);
        exciteBell = PairedBiquad (x.exciteBell);
        exciteLowPass = PairedBiquad (x.exciteLowPass);
        exciteHighPassState = PairedState (x.exciteHighPassState[0], x.exciteHighPassState[1]);
        exciteBellState = PairedState (x.exciteBellState[0], x.exciteBellState[1]);
        exciteLowPassState = PairedState (x.exciteLowPassState[0], x.exciteLowPassState[1]);
        exciteDcIn = floatPairOf (x.exciteDcIn[0], x.exciteDcIn[1]);
        exciteDcOut = floatPairOf (x.exciteDcOut[0], x.exciteDcOut[1]);
        harmonicsReady = true;
    }

    void prepareAir() noexcept
    {
        if (airReady)
            return;
        const Exciters& x = e.exciters;
        airShelf = PairedBiquad (x.airShelf);
        airHighPass = PairedBiquad (x.airHighPass);
        airLowPass = PairedBiquad (x.airLowPass);
        airShelfState = PairedState (x.airShelfState[0], x.airShelfState[1]);
        airHighPassState = PairedState (x.airHighPassState[0], x.airHighPassState[1]);
        airLowPassState = PairedState (x.airLowPassState[0], x.airLowPassState[1]);
        airDcIn = floatPairOf (x.airDcIn[0], x.airDcIn[1]);
        airDcOut = floatPairOf (x.airDcOut[0], x.airDcOut[1]);
        airReady = true;
    }

    // Hands the tone states back to the record (before a refresh, which may copy or clear them).
    void releaseTone() noexcept
    {
        if (! toneReady)
            return;
        lowCut1State.storeTo (e.tone[0].lowCut1, e.tone[1].lowCut1, stereo);
        lowCut2State.storeTo (e.tone[0].lowCut2, e.tone[1].lowCut2, stereo);
        pitchBellState.storeTo (e.tone[0].pitchBell, e.tone[1].pitchBell, stereo);
        dipBellState.storeTo (e.tone[0].dipBell, e.tone[1].dipBell, stereo);
        topState.storeTo (e.tone[0].top, e.tone[1].top, stereo);
        toneReady = false;
    }

    // Hands every state back to the record.
    void release() noexcept
    {
        splitState.storeTo (e.splitState[0], e.splitState[1], stereo);
        releaseTone();
        Exciters& x = e.exciters;
        const int lanes = stereo ? 2 : 1;
        if (harmonicsReady)
        {
            exciteHighPassState.storeTo (x.exciteHighPassState[0], x.exciteHighPassState[1], stereo);
            exciteBellState.storeTo (x.exciteBellState[0], x.exciteBellState[1], stereo);
            exciteLowPassState.storeTo (x.exciteLowPassState[0], x.exciteLowPassState[1], stereo);
            for (int c = 0; c < lanes; ++c)
            {
                x.exciteDcIn[c] = exciteDcIn[c];
                x.exciteDcOut[c] = exciteDcOut[c];
            }
            harmonicsReady = false;
        }
        if (airReady)
        {
            airShelfState.storeTo (x.airShelfState[0], x.airShelfState[1], stereo);
            airHighPassState.storeTo (x.airHighPassState[0], x.airHighPassState[1], stereo);
            airLowPassState.storeTo (x.airLowPassState[0], x.airLowPassState[1], stereo);
            for (int c = 0; c < lanes; ++c)
            {
                x.airDcIn[c] = airDcIn[c];
                x.airDcOut[c] = airDcOut[c];
            }
            airReady = false;
        }
    }

    // Takes the split's state back from the record after the record's own path ran.
    void reacquire() noexcept { splitState = PairedState (e.splitState[0], e.splitState[1]); }

    // Tone chain, harmonics, air, band split and gains for a stretch of both channels: the same
    // steps as runTone, Exciters::harmonics, Exciters::air and runBiquad one channel at a time.
    // Each stage runs over the whole stretch before the next: a stage's filters depend only on its
    // own earlier samples, so the CPU overlaps consecutive samples of a stage instead of waiting
    // for one sample to pass the whole chain.
    void run (FloatPair* y, const StretchValues& st, int n) noexcept
    {
        if (st.anyTone)
        {
            prepareTone();
            prepareHarmonics();
            FloatPair q[stretchCapacity];
            for (int j = 0; j < n; ++j)
            {
                if (! (st.amount[j] > 0.0001f))
                    continue;
                FloatPair v = y[j];
                if (lowCutOn)
                {
                    v = runPaired (lowCut1, lowCut1State, v);
                    v = runPaired (lowCut2, lowCut2State, v);
                }
                v = runPaired (pitchBell, pitchBellState, v);
                v = runPaired (dipBell, dipBellState, v);
                if (topOn)
                    v = runPaired (top, topState, v);
                q[j] = v;
            }

            for (int j = 0; j < n; ++j)
            {
                const float amount = st.amount[j];
                if (! (amount > 0.0001f))
                    continue;
                FloatPair b = runPaired (exciteHighPass, exciteHighPassState, q[j]);
                b = runPaired (exciteBell, exciteBellState, b);
                b = runPaired (exciteLowPass, exciteLowPassState, b);
                const FloatPair m = clampLanes (4.0f * b, -1.5f, 1.5f);
                const FloatPair e = amount * (0.15f * m * m - 0.08f * m * m * m) * 0.25f;
                const FloatPair d = e - exciteDcIn + dcPole * exciteDcOut;
                exciteDcIn = e;
                exciteDcOut = d;
                y[j] = q[j] + d;
            }
        }

        if (st.anyAir)
        {
            prepareAir();
            for (int j = 0; j < n; ++j)
            {
                const float airMix = st.air[j];
                if (! (airMix > 0.0001f))
                    continue;
                const FloatPair p = y[j];
                const FloatPair s = runPaired (airShelf, airShelfState, p);
                FloatPair b = runPaired (airHighPass, airHighPassState, p);
                b = runPaired (airLowPass, airLowPassState, b);
                const FloatPair m = clampLanes (10.0f * b, -1.5f, 1.5f);
                const FloatPair e = (0.25f * m * m - 0.12f * m * m * m) / 10.0f;
                const FloatPair d = e - airDcIn + dcPole * airDcOut;
                airDcIn = e;
                airDcOut = d;
                y[j] = p + ((s - p) + d) * airMix;
            }
        }

        for (int j = 0; j < n; ++j)
        {
            const FloatPair low = runPaired (split, splitState, y[j]);
            if (st.active[j])
                y[j] = (y[j] - low) * st.highGain[j] + low * st.lowGain[j];
        }
    }

    // A stretch of `length` samples whose low band nobody uses (gains at rest, tone and air off):
    // the split's state moves on in one step, given the sums of the input terms.
    void jumpSplit (int length, Pair inputTo1, Pair inputTo2) noexcept
    {
        const double (&m)[2][2] = e.splitJump[length];
        const Pair s1 = m[0][0] * splitState.s1 + m[0][1] * splitState.s2 + inputTo1;
        const Pair s2 = m[1][0] * splitState.s1 + m[1][1] * splitState.s2 + inputTo2;
        splitState.s1 = s1;
        splitState.s2 = s2;
    }
};

// The channels of one stretch one at a time, with the members' own states: the path while a mode
// change crossfades two e.tone curves.
template <bool stereo>
void runChannelsPlain (Engine& e, float* ch0, float* ch1, int n, std::uint32_t write, const StretchValues& st) noexcept
{
    float* const ring0 = e.delayRing[0].data();
    float* const ring1 = e.delayRing[1].data();
    const std::uint32_t dMask = e.delayMask;
    const std::uint32_t dLength = (std::uint32_t) e.delayLength;

    for (int i = 0; i < n; ++i)
    {
        // Look-ahead delay.
        const std::uint32_t writeAt = write & dMask;
        const std::uint32_t readAt = (write - dLength) & dMask;
        ++write;
        ring0[writeAt] = ch0[i];
        float y0 = ring0[readAt];
        float y1 = 0.0f;
        if (stereo)
        {
            ring1[writeAt] = ch1[i];
            y1 = ring1[readAt];
        }

        // Tone, exciters, band split and gains per channel.
        const float amount = st.amount[i], airMix = st.air[i];
        e.followToneSwitch (amount);
        y0 = e.toneSample (0, y0, amount);
        if (stereo)
            y1 = e.toneSample (1, y1, amount);
        if (e.fadeLeft > 0)
            --e.fadeLeft;
        if (airMix > 0.0001f)
        {
            y0 = e.exciters.air (0, y0, airMix);
            if (stereo)
                y1 = e.exciters.air (1, y1, airMix);
        }

        const float low0 = runBiquad (e.splitLow, e.splitState[0], y0);
        if (st.active[i])
            y0 = (y0 - low0) * st.highGain[i] + low0 * st.lowGain[i];
        ch0[i] = y0;

        if (stereo)
        {
            const float low1 = runBiquad (e.splitLow, e.splitState[1], y1);
            if (st.active[i])
                y1 = (y1 - low1) * st.highGain[i] + low1 * st.lowGain[i];
            ch1[i] = y1;
        }
    }
}
} // namespace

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
    float* const suffix = windowSuffix.data();
    const int wLength = windowLength;
    std::uint32_t clock = windowClock;
    float prefix = windowPrefix;
    int fill = windowFill;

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

    // Amount and air that have arrived where the glide no longer moves them stay put for the
    // block, and so do the stages they switch.
    const bool glidesSettled = amount + (amountGoal - amount) * k == amount && airMix + (airGoal - airMix) * k == airMix;

    // With "thrack" at zero the targets are 1 for the whole block; gains that the smoothing no
    // longer moves then stay as they are, and so does everything derived from them.
    bool settled = false;
    if (! shaping)
    {
        const float levelHigh = 1.0f + (gLevelHigh - 1.0f) * (gLevelHigh <= 1.0f ? levelRise : levelFallNow);
        const float levelLow = gLevelLow + (levelHigh - gLevelLow) * levelLowStep;
        const float shapeHigh = 1.0f + (gShapeHigh - 1.0f) * (1.0f > gShapeHigh ? shapeRise : shapeFall);
        const float shapeLow = 1.0f + (gShapeLow - 1.0f) * (1.0f > gShapeLow ? lowRise : lowFall);
        settled = levelHigh == gLevelHigh && levelLow == gLevelLow && shapeHigh == gShapeHigh && shapeLow == gShapeLow;
    }
    const bool settledActive = std::fabs (gShapeHigh - 1.0f) > 1e-6f || std::fabs (gShapeLow - 1.0f) > 1e-6f
                               || std::fabs (gLevelHigh - 1.0f) > 1e-6f || std::fabs (gLevelLow - 1.0f) > 1e-6f;
    const float settledHigh = gShapeHigh * gLevelHigh;
    const float settledLow = gShapeLow * gLevelLow;

    PitchFinder::Running finder = pitch.running();
    ChannelPath path (*this, stereo);
    StretchValues st;

    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (numSamples - start, stretchCapacity - (int) ((refreshCounter + 1u) & 15u));
        // Only the first sample of a stretch can be due for the tone refresh.
        const bool refreshDue = ((refreshCounter + 1u) & 15u) == 0u;
        refreshCounter += (std::uint32_t) n;
        bool refreshWanted = false;
        float wantedAmount = 0.0f, wantedPitch = 0.0f;
        bool toneSeen = false, airSeen = false, toneEverywhere = true;

        // ---- detector ----------------------------------------------------------------------
        for (int j = 0; j < n; ++j)
        {
            const int i = start + j;
            const float x = stereo ? (ch0[i] + ch1[i]) * 0.5f : ch0[i];

            pitch.step (finder, x);

            // Control glide; the tone refresh, due at most at the first sample of a stretch, is
            // carried out before the channels run.
            if (! glidesSettled)
            {
                amount += (amountGoal - amount) * k;
                airMix += (airGoal - airMix) * k;
                toneSeen = toneSeen || amount > 0.0001f;
                toneEverywhere = toneEverywhere && amount > 0.0001f;
                airSeen = airSeen || airMix > 0.0001f;
                st.amount[j] = amount;
                st.air[j] = airMix;
            }
            pitchNow += (pitch.pitchHz - pitchNow) * kPitch;
            if (j == 0 && refreshDue
                && (smileDirty || std::fabs (amount - smileAmount) > 1e-5f || std::fabs (pitchNow - smilePitch) > 0.01f))
            {
                refreshWanted = true;
                wantedAmount = amount;
                wantedPitch = pitchNow;
            }

            // Window peak: the largest |x| of the last windowLength samples, from the start of
            // the current run and the end of the previous one.
            const float a = std::fabs (x);
            values[fill] = a;
            ++clock;
            prefix = a > prefix ? a : prefix;
            ++fill;
            const float tailOfPrevious = suffix[fill];
            const float peak = prefix > tailOfPrevious ? prefix : tailOfPrevious;
            if (fill == wLength)
            {
                // The run is complete: it becomes the previous run for the next windowLength samples.
                float m = 0.0f;
                for (int r = wLength - 1; r >= 0; --r)
                {
                    m = values[r] > m ? values[r] : m;
                    suffix[r] = m;
                }
                prefix = 0.0f;
                fill = 0;
            }

            fast = peak + (fast - peak) * (peak > fast ? fastAttack : fastRelease);
            slow = peak + (slow - peak) * (peak > slow ? slowAttack : slowRelease);

            if (shaping)
            {
                if (peak > held)
                    held = peak;
                else
                    held *= heldDecay;
                st.peak[j] = peak;
                st.fast[j] = fast;
                st.slow[j] = slow;
                st.held[j] = held;
            }
        }

        st.anyTone = glidesSettled ? amount > 0.0001f : toneSeen;
        if (glidesSettled)
            toneEverywhere = st.anyTone;
        // The tone chain goes out or comes back somewhere in this stretch (or is waiting to, behind
        // a running fade): its fade needs the one-channel-at-a-time path.
        const bool toneSwitches = toneOn ? ! toneEverywhere : st.anyTone;
        st.anyAir = glidesSettled ? airMix > 0.0001f : airSeen;

        if (shaping)
        {
            // Rise of the fast envelope over the slow one, and closeness of the peak to the held
            // peak, for the whole stretch.
            for (int j = 0; j < stretchCapacity; ++j)
            {
                st.riseRatio[j] = (st.fast[j] + 1e-9f) / (st.slow[j] + 1e-9f);
                st.levelRatio[j] = (st.peak[j] + 1e-9f) / (st.held[j] + 1e-9f);
            }
            fastmath::log10Stretch (st.riseRatio, st.riseLog, n);
            fastmath::log10Stretch (st.levelRatio, st.levelLog, n);

            // Level target: a soft knee 8 dB below the held peak, 2.5:1 above it.
            for (int j = 0; j < stretchCapacity; ++j)
            {
                const float over = 20.0f * st.levelLog[j] + 8.0f;
                const float knee = over + 2.0f;
                const float reductionDb = over > 2.0f ? 0.6f * over : (over > -2.0f ? 0.075f * (knee * knee) : 0.0f);
                st.levelArg[j] = negAbsT * reductionDb / 20.0f;
            }
            fastmath::pow10Stretch (st.levelArg, st.levelTarget, n);
            for (int j = 0; j < stretchCapacity; ++j)
                st.levelTarget[j] = st.held[j] > 0.001f && st.levelArg[j] != 0.0f ? st.levelTarget[j] : 1.0f;

            // Hits, one sample at a time: whether the rise is above 4 dB is a threshold, so close
            // to it the library's logarithm decides.
            for (int j = 0; j < n; ++j)
            {
                bool hit = false;
                float r = 0.0f;
                const bool slowOk = st.slow[j] > 0.001f;
                if (slowOk)
                {
                    float rise = 20.0f * st.riseLog[j];
                    if (std::fabs (rise - 4.0f) < 1e-3f)
                        rise = 20.0f * std::log10 (st.riseRatio[j]);
                    hit = rise > 4.0f;
                    if (hit)
                    {
                        if (! wasInHit)
                            peakOfHit = st.fast[j];
                        peakOfHit = st.fast[j] > peakOfHit ? st.fast[j] : peakOfHit;
                    }
                    wasInHit = hit;
                    r = clamp01 (rise / 8.0f);
                }
                st.hit[j] = hit;
                st.slowOk[j] = slowOk;
                st.r[j] = r;
                st.peakOfHit[j] = peakOfHit;
            }

            // Shaping target.
            if (attackSide)
            {
                for (int j = 0; j < stretchCapacity; ++j)
                    st.shapeArg[j] = tenT * st.r[j] / 20.0f;
            }
            else
            {
                // The tail is lifted from 3 dB below the hit's peak, fully from 20 to 40 dB below
                // it, and no more from 55 dB below it.
                for (int j = 0; j < stretchCapacity; ++j)
                    st.below[j] = (st.fast[j] + 1e-9f) / std::max (1e-9f, st.peakOfHit[j]); // (1e-9 < p ? p : 1e-9)
                fastmath::log10Stretch (st.below, st.belowLog, n);
                for (int j = 0; j < stretchCapacity; ++j)
                {
                    const float below = -20.0f * st.belowLog[j];
                    const float u1 = clamp01 ((below - 3.0f) / 17.0f);
                    const float u0 = clamp01 ((below - 40.0f) / 15.0f);
                    st.shapeArg[j] = (twelveAbsT * smoothstep (u1) * (1.0f - smoothstep (u0)) - sevenTSquared * st.r[j]) / 20.0f;
                }
            }
            fastmath::pow10Stretch (st.shapeArg, st.shapeTarget, n);
            for (int j = 0; j < stretchCapacity; ++j)
                st.shapeTarget[j] = st.slowOk[j] && st.shapeArg[j] != 0.0f ? st.shapeTarget[j] : 1.0f;
        }

        if (settled)
        {
            // Constant gains, written out below only if the channels read them per sample.
            st.anyActive = settledActive;
        }
        else
        {
            // Gain smoothing.
            st.anyActive = false;
            for (int j = 0; j < n; ++j)
            {
                const float shapeTarget = shaping ? st.shapeTarget[j] : 1.0f;
                const float levelTarget = shaping ? st.levelTarget[j] : 1.0f;
                const bool hit = shaping && st.hit[j];
                gLevelHigh = levelTarget + (gLevelHigh - levelTarget) * (gLevelHigh <= levelTarget ? levelRise : levelFallNow);
                gLevelLow = gLevelLow + (gLevelHigh - gLevelLow) * levelLowStep;
                gShapeHigh = shapeTarget + (gShapeHigh - shapeTarget) * (shapeTarget > gShapeHigh ? shapeRise : (hit ? shapeFallHit : shapeFall));
                gShapeLow = shapeTarget + (gShapeLow - shapeTarget) * (shapeTarget > gShapeLow ? lowRise : (hit ? lowFallHit : lowFall));

                st.active[j] = std::fabs (gShapeHigh - 1.0f) > 1e-6f || std::fabs (gShapeLow - 1.0f) > 1e-6f
                               || std::fabs (gLevelHigh - 1.0f) > 1e-6f || std::fabs (gLevelLow - 1.0f) > 1e-6f;
                st.highGain[j] = gShapeHigh * gLevelHigh;
                st.lowGain[j] = gShapeLow * gLevelLow;
                st.anyActive = st.anyActive || st.active[j];
            }
        }

        // ---- tone refresh ------------------------------------------------------------------
        if (refreshWanted)
        {
            // The refresh may copy or clear the tone states: hand them over in their plain form.
            path.releaseTone();
            refreshSmile (wantedAmount, wantedPitch);
        }

        // ---- channels ----------------------------------------------------------------------
        // Settled values go into the per-sample arrays only when more than the delay runs.
        const bool perSample = st.anyTone || st.anyAir || st.anyActive || fadeLeft > 0 || toneSwitches;
        if (glidesSettled && perSample)
            for (int j = 0; j < n; ++j)
            {
                st.amount[j] = amount;
                st.air[j] = airMix;
            }
        if (settled && perSample)
            for (int j = 0; j < n; ++j)
            {
                st.active[j] = settledActive;
                st.highGain[j] = settledHigh;
                st.lowGain[j] = settledLow;
            }

        if (fadeLeft > 0 || toneSwitches)
        {
            // A mode change is crossfading between two tone curves, or the chain is going out or
            // coming back: rare enough for the plain one-channel-at-a-time path, which the fades
            // are written for.
            path.release();
            runChannelsPlain<stereo> (*this, ch0 + start, stereo ? ch1 + start : nullptr, n, write, st);
            write += (std::uint32_t) n;
            path.reacquire();
        }
        else
        {
            // Look-ahead delay.
            float delayed0[stretchCapacity], delayed1[stretchCapacity];
            for (int j = 0; j < n; ++j)
            {
                const std::uint32_t w = (write + (std::uint32_t) j) & dMask;
                const std::uint32_t r = (write + (std::uint32_t) j - dLength) & dMask;
                ring0[w] = ch0[start + j];
                delayed0[j] = ring0[r];
                if (stereo)
                {
                    ring1[w] = ch1[start + j];
                    delayed1[j] = ring1[r];
                }
            }
            write += (std::uint32_t) n;

            if (! st.anyTone && ! st.anyAir && ! st.anyActive)
            {
                // The delayed input goes out as it is; the split only keeps its state up to date,
                // in one step for the stretch.
                const Pair zero = pairOf (0.0, 0.0);
                Pair to1[4] = { zero, zero, zero, zero }, to2[4] = { zero, zero, zero, zero };
                const double (*weights)[2] = splitJumpInput + (stretchCapacity - n);
                for (int j = 0; j < n; ++j)
                {
                    const Pair x = pairOf ((double) delayed0[j], stereo ? (double) delayed1[j] : 0.0);
                    to1[j & 3] = to1[j & 3] + weights[j][0] * x;
                    to2[j & 3] = to2[j & 3] + weights[j][1] * x;
                }
                path.jumpSplit (n, (to1[0] + to1[1]) + (to1[2] + to1[3]), (to2[0] + to2[1]) + (to2[2] + to2[3]));
                for (int j = 0; j < n; ++j)
                {
                    ch0[start + j] = delayed0[j];
                    if (stereo)
                        ch1[start + j] = delayed1[j];
                }
            }
            else
            {
                FloatPair y[stretchCapacity];
                for (int j = 0; j < n; ++j)
                    y[j] = floatPairOf (delayed0[j], stereo ? delayed1[j] : 0.0f);
                path.run (y, st, n);
                for (int j = 0; j < n; ++j)
                {
                    ch0[start + j] = y[j][0];
                    if (stereo)
                        ch1[start + j] = y[j][1];
                }
            }
        }

        start += n;
    }

    path.release();
    pitch.keep (finder);
    windowClock = clock;
    windowPrefix = prefix;
    windowFill = fill;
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
}

void Engine::refreshSmile (float amount, float pitchNow) noexcept
{
    // A voicing change that comes while the last one is still crossfading waits for that fade to
    // end (5 ms at most): the curve fading out is never dropped half way.
    if (modeChanged && fadeLeft > 0)
        return;
    const bool lowCutWasOn = smile.lowCutOn;
    if (modeChanged)
    {
        fadeSmile = smile;
        fadeTone[0] = tone[0];
        fadeTone[1] = tone[1];
        fadeLeft = fadeLength;
        fadeToDry = false;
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

} // namespace thrack
