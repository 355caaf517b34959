#include "engine/Exciters.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
namespace
{
constexpr double butterworthK = 1.41421356;
} // namespace

void Exciters::design (double sampleRate) noexcept
{
    // Every fixed filter is held below 0.45 fs: at low sample rates (8 kHz, 11.025 kHz) the
    // 5 kHz and 7.5 kHz low-passes and the 3.5 kHz high-pass would otherwise sit above Nyquist,
    // where the bilinear designs turn unstable. From 44.1 kHz up the ceiling changes nothing.
    const double ceiling = 0.45 * sampleRate;
    auto held = [ceiling] (double f) { return std::min (ceiling, f); };

    exciteHighPass = designHighPass (held (200.0), butterworthK, sampleRate);
    exciteBell = designBell (held (3000.0), 0.9, 3.0, sampleRate);
    exciteLowPass = designLowPass (held (5000.0), butterworthK, sampleRate);

    airShelf = designHighShelf (held (3500.0), 0.5, 4.5, sampleRate);
    airHighPass = designHighPass (held (3500.0), butterworthK, sampleRate);
    airLowPass = designLowPass (held (7500.0), butterworthK, sampleRate);

    terms = { pairedTermsOf (exciteHighPass), pairedTermsOf (exciteBell), pairedTermsOf (exciteLowPass),
              pairedTermsOf (airShelf),       pairedTermsOf (airHighPass), pairedTermsOf (airLowPass) };
    putSideBySide (airShelfAndHighPass, terms.airShelf, terms.airHighPass);

    // First-order DC blocker at about 8 Hz.
    dcPole = std::exp (-50.265484f / (float) sampleRate);
}

void Exciters::reset() noexcept
{
    states = ExciterSections<PairedState> {};
    exciteDcIn = exciteDcOut = airDcIn = airDcOut = FloatPair {};
}

namespace
{
// Channel c of both channels' states, and back.
ExciterSections<BiquadState> laneOf (const ExciterSections<PairedState>& s, int c) noexcept
{
    return { laneOf (s.exciteHighPass, c), laneOf (s.exciteBell, c), laneOf (s.exciteLowPass, c),
             laneOf (s.airShelf, c),       laneOf (s.airHighPass, c), laneOf (s.airLowPass, c) };
}

void setLane (ExciterSections<PairedState>& s, int c, const ExciterSections<BiquadState>& one) noexcept
{
    setLane (s.exciteHighPass, c, one.exciteHighPass);
    setLane (s.exciteBell, c, one.exciteBell);
    setLane (s.exciteLowPass, c, one.exciteLowPass);
    setLane (s.airShelf, c, one.airShelf);
    setLane (s.airHighPass, c, one.airHighPass);
    setLane (s.airLowPass, c, one.airLowPass);
}

// A stage's step on channel ch (the plain form): its states and its DC blocker's memory, in and
// out, taken from that channel's lanes and put back.
template <typename Step>
float onLane (ExciterSections<PairedState>& states, FloatPair& dcIn, FloatPair& dcOut, int ch, Step step) noexcept
{
    ExciterSections<BiquadState> s = laneOf (states, ch);
    float in = dcIn[ch], out = dcOut[ch];
    const float y = step (s, in, out);
    setLane (states, ch, s);
    dcIn[ch] = in;
    dcOut[ch] = out;
    return y;
}
} // namespace

float Exciters::harmonics (int ch, float q, float amount) noexcept
{
    return onLane (states, exciteDcIn, exciteDcOut, ch,
                   [&] (ExciterSections<BiquadState>& s, float& in, float& out) { return harmonicsOf (*this, s, in, out, dcPole, q, amount); });
}

float Exciters::air (int ch, float p, float airMix) noexcept
{
    return onLane (states, airDcIn, airDcOut, ch,
                   [&] (ExciterSections<BiquadState>& s, float& in, float& out) { return airOf (*this, s, in, out, dcPole, p, airMix); });
}
} // namespace thrack
