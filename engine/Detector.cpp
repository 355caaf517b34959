#include "engine/Detector.h"

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
void Detector::prepare (double fs)
{
    window.prepare (fs);
    fastAttack = onePole (0.0004f, fs);
    fastRelease = onePole (0.003f, fs);
    slowAttack = onePole (0.02f, fs);
    slowRelease = onePole (0.12f, fs);
    heldDecay = onePole (1.5f, fs);
}

void Detector::clearEnvelopes() noexcept
{
    envFast = envSlow = hitPeak = heldPeak = 0.0f;
    inHit = false;
}
} // namespace thrack
