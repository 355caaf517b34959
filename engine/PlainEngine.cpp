#include "engine/PlainEngine.h"

#include "engine/DenormalGuard.h"
#include "engine/FastMath.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace
{
constexpr int stretchLength = 16;

// The gain computer's logarithm and power of one value: the lane formulas (FastMath.h) on one
// lane, with the C library's for the values they leave to it, as the fast layer takes them for
// every value of a stretch.
float log10Plain (float q) noexcept
{
    float in[4] = { q, q, q, q }, out[4];
    fastmath::stretch_loops::log10Stretch<Floats4, Ints4> (in, out, 1);
    return out[0];
}

float pow10Plain (float g) noexcept
{
    float in[4] = { g, g, g, g }, out[4];
    fastmath::stretch_loops::pow10Stretch<Floats4, Ints4> (in, out, 1);
    return out[0];
}

// What the gain computer makes of one sample of the detector.
struct Targets
{
    float shape = 1.0f, level = 1.0f;
    bool hit = false;
};

Targets targetsOf (const ThrackShape& shape, Detector::Running& d, float peak, float fast, float slow, float held) noexcept
{
    Targets t;
    // Level: a soft knee 8 dB below the held peak, 2.5:1 above it.
    const float levelArg = shape.levelArg (log10Plain (envelopeRatio (peak, held)));
    t.level = held > 0.001f && levelArg != 0.0f ? pow10Plain (levelArg) : 1.0f;

    // Hits: whether the rise is above 4 dB is a threshold, so close to it the library's logarithm
    // decides.
    const float riseRatio = envelopeRatio (fast, slow);
    const bool slowOk = slow > 0.001f;
    float r = 0.0f;
    if (slowOk)
    {
        float rise = 20.0f * log10Plain (riseRatio);
        if (std::fabs (rise - 4.0f) < 1e-3f)
            rise = 20.0f * std::log10 (riseRatio);
        t.hit = rise > 4.0f;
        if (t.hit)
        {
            if (! d.inHit)
                d.hitPeak = fast;
            d.hitPeak = fast > d.hitPeak ? fast : d.hitPeak;
        }
        d.inHit = t.hit;
        r = riseShare (rise);
    }

    // Shaping: the attack boost, or the tail lift and attack cut.
    const float shapeArg = shape.attackSide ? shape.attackArg (r)
                                            : shape.sustainArg (-20.0f * log10Plain (belowHitRatio (fast, d.hitPeak)), r);
    t.shape = slowOk && shapeArg != 0.0f ? pow10Plain (shapeArg) : 1.0f;
    return t;
}
} // namespace

void PlainEngine::prepare (double fs)
{
    engine.prepare (fs);
    engine.pitch.correlateLags = PitchFinder::correlate;
}

void PlainEngine::process (float* ch0, float* ch1, int numSamples) noexcept
{
    Engine& e = engine;
    if (ch0 == nullptr || numSamples < 1 || e.detector.window.values.empty())
        return;

    DenormalGuard guard;
    for (int start = 0; start < numSamples;)
    {
        const std::uint32_t phase = (e.control.refreshCounter + 1u) & 15u;
        const int n = std::min (numSamples - start, stretchLength - (int) phase);
        e.control.refreshCounter += (std::uint32_t) n;
        if (ch1 != nullptr)
            stretch<true> (ch0 + start, ch1 + start, n, phase == 0u);
        else
            stretch<false> (ch0 + start, nullptr, n, phase == 0u);
        start += n;
    }

    if (! e.signalStateIsFinite())
        e.recoverFromNonFinite();
}

template <bool stereo>
void PlainEngine::stretch (float* ch0, float* ch1, int n, bool refreshDue) noexcept
{
    Engine& e = engine;
    Control& c = e.control;
    const float k = c.controlStep, kPitch = k * 0.5f;
    const ThrackShape shape (c.thrackTarget, e.gains.levelFallSustain, e.gains.levelFall);
    const Detector::Coefficients dc = e.detector.coefficients();
    const ShapingGains& gc = e.gains;

    PeakWindow::Running w = e.detector.window.running();
    Detector::Running d = e.detector.running();
    PitchFinder::Running f = e.pitch.running();
    ShapingGains::Running g = e.gains.running();

    float amount[stretchLength], air[stretchLength], highGain[stretchLength], lowGain[stretchLength];
    bool active[stretchLength];
    bool anyTone = false, toneEverywhere = true, anyAir = false, anyActive = false;

    // The detector, the pitch finder, the control glides and the gain computer, sample by sample.
    for (int j = 0; j < n; ++j)
    {
        const float x = stereo ? (ch0[j] + ch1[j]) * 0.5f : ch0[j];
        const float a = std::fabs (x);
        const float peak = PeakWindow::push (w, a);
        PitchFinder::lowPass (f, x);
        f.trigFast = followed (f.trigFast, a, f.trigFastAttack, f.trigFastRelease);
        f.trigSlow = followed (f.trigSlow, a, f.trigSlowAttack, f.trigSlowRelease);
        Detector::follow (d, dc, peak);

        c.amountSmoothed += (c.amountTarget - c.amountSmoothed) * k;
        c.airSmoothed += (c.airTarget - c.airSmoothed) * k;
        amount[j] = c.amountSmoothed;
        air[j] = c.airSmoothed;
        anyTone = anyTone || amount[j] > 0.0001f;
        toneEverywhere = toneEverywhere && amount[j] > 0.0001f;
        anyAir = anyAir || air[j] > 0.0001f;

        // An analysis at this sample changes the pitch the glide heads for from this sample on.
        e.pitch.advance (f);
        c.pitchSmoothed += (e.pitch.pitchHz - c.pitchSmoothed) * kPitch;

        Targets t;
        if (shape.shaping)
        {
            Detector::hold (d, dc, peak);
            t = targetsOf (shape, d, peak, d.fast, d.slow, d.held);
        }
        // The smoothing of the band gains towards the targets.
        g.levelHigh = t.level + (g.levelHigh - t.level) * (g.levelHigh <= t.level ? gc.levelRise : shape.levelFallNow);
        g.levelLow = g.levelLow + (g.levelHigh - g.levelLow) * gc.levelLowStep;
        g.shapeHigh = t.shape + (g.shapeHigh - t.shape) * (t.shape > g.shapeHigh ? gc.shapeRise : (t.hit ? gc.shapeFallHit : gc.shapeFall));
        g.shapeLow = t.shape + (g.shapeLow - t.shape) * (t.shape > g.shapeLow ? gc.lowRise : (t.hit ? gc.lowFallHit : gc.lowFall));
        active[j] = ShapingGains::active (g);
        highGain[j] = g.shapeHigh * g.levelHigh;
        lowGain[j] = g.shapeLow * g.levelLow;
        anyActive = anyActive || active[j];

        // The tone refresh, due at most at the first sample of a stretch.
        if (j == 0 && refreshDue && e.tone.wantsRefresh (c.amountSmoothed, c.pitchSmoothed))
            e.tone.refresh (c.mode, c.amountSmoothed, c.pitchSmoothed, c.sampleRate);
    }
    e.detector.window.keep (w);
    e.detector.keep (d);
    e.pitch.keep (f);
    e.gains.keep (g);

    // The delayed audio through the tone stage, the exciters, the band split and the gains. A
    // stretch in which the chain neither fades nor switches, and whose low band nobody uses, moves
    // the split's state on in one step instead. In mono the second channel's filters run on
    // silence, as the second lane of the fast layer's pairs does.
    LookAhead& la = e.lookAhead;
    float* const ring0 = la.ring[0].data();
    float* const ring1 = la.ring[1].data();
    const bool toneSwitches = e.tone.on ? ! toneEverywhere : anyTone;
    if (e.tone.fadeLeft == 0 && ! toneSwitches && ! anyTone && ! anyAir && ! anyActive)
    {
        for (int j = 0; j < n; ++j, ++la.write)
        {
            ch0[j] = la.exchange (ring0, la.write, ch0[j]);
            if (stereo)
                ch1[j] = la.exchange (ring1, la.write, ch1[j]);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* const y = ch == 0 ? ch0 : ch1;
            const BiquadState s = laneOf (e.split.state, ch);
            const Pair rows = e.split.skip (pairOf (s.s1, s.s2), n, [y] (int j) {
                const double x = y != nullptr ? (double) y[j] : 0.0;
                return pairOf (x, x);
            });
            setLane (e.split.state, ch, { rows[0], rows[1] });
        }
        return;
    }
    for (int j = 0; j < n; ++j, ++la.write)
    {
        float y0 = la.exchange (ring0, la.write, ch0[j]);
        float y1 = stereo ? la.exchange (ring1, la.write, ch1[j]) : 0.0f;
        e.tone.followSwitch (amount[j]);
        y0 = e.tone.sample (0, y0, amount[j], e.exciters);
        y1 = e.tone.sample (1, y1, amount[j], e.exciters);
        if (e.tone.fadeLeft > 0)
            --e.tone.fadeLeft;
        if (air[j] > 0.0001f)
        {
            y0 = e.exciters.air (0, y0, air[j]);
            y1 = e.exciters.air (1, y1, air[j]);
        }
        ch0[j] = e.split.apply (0, y0, active[j], highGain[j], lowGain[j]);
        y1 = e.split.apply (1, y1, active[j], highGain[j], lowGain[j]);
        if (stereo)
            ch1[j] = y1;
    }
}
} // namespace thrack
