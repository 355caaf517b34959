#pragma once

#include "engine/Detector.h"
#include "engine/PitchFinder.h"

namespace thrack
{
// The detector's two envelopes of the window peak and the pitch finder's two trigger envelopes of
// |x|: four one-pole followers with an attack and a release each. After every sample the caller
// may copy the four values out as a row (fast, slow, trigger fast, trigger slow); the pitch finder
// reads its trigger envelopes from those rows once the stretch is through.
// One per lane of a register, with the follower of one value at a time (followed, OnePole.h).
struct Followers
{
    const Floats4 attack, release;
    Floats4 state;

    Followers (const Detector::Coefficients& c, const Detector::Running& env, const PitchFinder::Running& f) noexcept
        : attack { c.fastAttack, c.slowAttack, f.trigFastAttack, f.trigSlowAttack },
          release { c.fastRelease, c.slowRelease, f.trigFastRelease, f.trigSlowRelease },
          state { env.fast, env.slow, f.trigFast, f.trigSlow }
    {
    }

    void follow (float peak, float a) noexcept
    {
        const Floats4 in = { peak, peak, a, a };
        state = followed (state, in, attack, release);
    }

    // The four values of this sample into row[0..3].
    void store (float* row) const noexcept { storeLanes (row, state); }

    float fast() const noexcept { return state[0]; }
    float slow() const noexcept { return state[1]; }

    // The values after the last sample back to their owners.
    void keep (Detector::Running& env, PitchFinder::Running& f) const noexcept
    {
        env.fast = state[0];
        env.slow = state[1];
        f.trigFast = state[2];
        f.trigSlow = state[3];
    }
};

// Whether the idle pitch finder's level condition (trigger fast envelope above 0.001 and above
// three times the slow one, PitchFinder::advance) holds at any of the first n rows. The same
// comparisons as there, four rows at a time: a stretch where it holds nowhere cannot trigger.
inline bool anyTriggerLevel (const float (*rows)[4], int n) noexcept
{
    bool any = false;
    int j = 0;
    const Floats4 floor = splat<Floats4> (0.001f), three = splat<Floats4> (3.0f);
    Ints4 seen = {};
    for (; j + 4 <= n; j += 4)
    {
        // Four rows turned into the trigger fast and the trigger slow value of four samples.
        const Floats4 upper01 = __builtin_shufflevector (loadLanes<Floats4> (rows[j]), loadLanes<Floats4> (rows[j + 1]), 2, 6, 3, 7);
        const Floats4 upper23 = __builtin_shufflevector (loadLanes<Floats4> (rows[j + 2]), loadLanes<Floats4> (rows[j + 3]), 2, 6, 3, 7);
        const Floats4 trigFast = __builtin_shufflevector (upper01, upper23, 0, 1, 4, 5);
        const Floats4 trigSlow = __builtin_shufflevector (upper01, upper23, 2, 3, 6, 7);
        seen |= (trigFast > floor) & (trigFast > three * trigSlow);
    }
    any = anyLane (seen);
    for (; j < n; ++j)
        any = any || (rows[j][2] > 0.001f && rows[j][2] > 3.0f * rows[j][3]);
    return any;
}
} // namespace thrack
