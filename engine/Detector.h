#pragma once

#include "engine/OnePole.h"
#include "engine/PeakWindow.h"

#include <cstdint>
#include <vector>

// The detector: the 16 ms sliding peak of the mono detector signal (PeakWindow.h), the fast and
// slow envelopes that follow it, the peak of the current hit and the slowly decaying held peak of
// the level gain.

namespace thrack
{

// Envelopes of the window peak, hit tracking and the held peak of the level gain.
struct Detector
{
    PeakWindow window;

    float envFast = 0.0f, envSlow = 0.0f;
    float hitPeak = 0.0f; // highest fast envelope of the current or last hit
    bool inHit = false;
    float heldPeak = 0.0f; // window peak held with a 1.5 s decay

    // One-pole coefficients, computed at preparation.
    float fastAttack = 0.0f, fastRelease = 0.0f;
    float slowAttack = 0.0f, slowRelease = 0.0f;
    float heldDecay = 0.0f;

    void prepare (double fs);
    // Envelopes, hit and held peak back to rest (the window is emptied by its own clear).
    void clearEnvelopes() noexcept;

    // The envelope state the sample loop carries in registers for a block.
    struct Running
    {
        float fast, slow, hitPeak, held;
        bool inHit;
    };
    Running running() const noexcept { return { envFast, envSlow, hitPeak, heldPeak, inHit }; }
    void keep (const Running& r) noexcept
    {
        envFast = r.fast;
        envSlow = r.slow;
        hitPeak = r.hitPeak;
        heldPeak = r.held;
        inHit = r.inHit;
    }

    // The coefficients, copied into the sample loop's registers for a block.
    struct Coefficients
    {
        float fastAttack, fastRelease, slowAttack, slowRelease, heldDecay;
    };
    Coefficients coefficients() const noexcept { return { fastAttack, fastRelease, slowAttack, slowRelease, heldDecay }; }

    // Both envelopes follow the window peak.
    static void follow (Running& r, const Coefficients& c, float peak) noexcept
    {
        r.fast = followed (r.fast, peak, c.fastAttack, c.fastRelease);
        r.slow = followed (r.slow, peak, c.slowAttack, c.slowRelease);
    }

    // The held peak of the level gain: jumps up to the window peak, decays otherwise.
    static void hold (Running& r, const Coefficients& c, float peak) noexcept
    {
        if (peak > r.held)
            r.held = peak;
        else
            r.held *= c.heldDecay;
    }
};
} // namespace thrack
