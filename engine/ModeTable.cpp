#include "engine/ModeTable.h"

#include <algorithm>

namespace thrack
{
const Spec& spec (int mode) noexcept
{
    // Tuning per mode, in the order of the "mode" choices. Frequencies in Hz, gains in dB at
    // full amount. Fields: minHz, maxHz, startHz, pitchDb, pitchQ, dipHz, dipDb, dipQ,
    // topHz, topDb, topQ, topBell, lowCutHz.
    static const Spec rows[5] = {
        { 35.0f, 110.0f, 60.0f, 2.5f, 1.0f, 200.0f, -9.0f, 0.7f, 3000.0f, 4.0f, 0.5f, false, 0.0f },     // Kick
        { 120.0f, 300.0f, 200.0f, 3.2f, 1.1f, 800.0f, -4.0f, 0.72f, 6500.0f, 5.0f, 0.7f, false, 0.0f },  // Snare
        { 50.0f, 250.0f, 120.0f, 2.5f, 1.0f, 500.0f, -4.5f, 0.5f, 7200.0f, 3.0f, 0.46f, true, 0.0f },    // Toms
        { 80.0f, 400.0f, 200.0f, 0.0f, 1.0f, 500.0f, 0.0f, 1.0f, 987.0f, 3.5f, 0.28f, true, 0.0f },      // Vox
        { 80.0f, 400.0f, 200.0f, 0.0f, 1.0f, 500.0f, 0.0f, 1.0f, 2350.0f, 2.0f, 0.58f, false, 120.0f },  // Vox 2
    };
    return rows[std::clamp (mode, 0, 4)];
}

Smile smileFor (int mode, float amount, float pitch, double sampleRate) noexcept
{
    Smile s; // every filter starts as the identity

    const Spec& row = spec (mode);
    const float a = std::clamp (amount, 0.0f, 1.0f);
    const double ceiling = 0.45 * sampleRate;
    auto held = [ceiling] (float f) { return std::min (ceiling, (double) std::max (1.0f, f)); };

    // Gains scale with the amount in single precision; the designs themselves are double.
    s.pitchBell = designBell (held (pitch), row.pitchQ, (double) (row.pitchDb * a), sampleRate);
    s.dipBell = designBell (held (row.dipHz), row.dipQ, (double) (row.dipDb * a), sampleRate);

    // Fourth-order Butterworth low cut from two sections; its corner glides from 20 Hz at no
    // amount to the row's corner at full amount.
    s.lowCutOn = row.lowCutHz > 0.0f;
    if (s.lowCutOn)
    {
        const float corner = a * (row.lowCutHz - 20.0f) + 20.0f;
        s.lowCut1 = designHighPass (corner, 1.0824, sampleRate);
        s.lowCut2 = designHighPass (corner, 2.6132, sampleRate);
    }

    s.topOn = row.topDb != 0.0f;
    if (s.topOn)
    {
        const double topGain = (double) (a * row.topDb);
        s.top = row.topBell ? designBell (held (row.topHz), row.topQ, topGain, sampleRate)
                            : designHighShelf (held (row.topHz), row.topQ, topGain, sampleRate);
    }
    return s;
}

void Smile::setTerms() noexcept
{
    termsSet = true;
    terms = { pairedTermsOf (pitchBell), pairedTermsOf (dipBell), pairedTermsOf (top), pairedTermsOf (lowCut1), pairedTermsOf (lowCut2) };
}
} // namespace thrack
