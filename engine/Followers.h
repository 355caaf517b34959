#pragma once

#include "engine/Detector.h"
#include "engine/PitchFinder.h"

#if defined(__SSE2__) && ! defined(THRACK_PLAIN_LANES)
 #include <emmintrin.h>
 #if defined(__SSE4_1__)
  #include <smmintrin.h>
 #endif
 #define THRACK_FOUR_FOLLOWERS 1
#endif

namespace thrack
{
// The detector's two envelopes of the window peak and the pitch finder's two trigger envelopes of
// |x|: four one-pole followers with an attack and a release each. After every sample the caller
// may copy the four values out as a row (fast, slow, trigger fast, trigger slow); the pitch finder
// reads its trigger envelopes from those rows once the stretch is through.
#if defined(THRACK_FOUR_FOLLOWERS)
// One per lane of a register, with the same arithmetic as one at a time.
struct Followers
{
    const __m128 attack, release;
    __m128 state;

    Followers (const Detector::Coefficients& c, const Detector::Running& env, const PitchFinder::Running& f) noexcept
        : attack (_mm_setr_ps (c.fastAttack, c.slowAttack, f.trigFastAttack, f.trigSlowAttack)),
          release (_mm_setr_ps (c.fastRelease, c.slowRelease, f.trigFastRelease, f.trigSlowRelease)),
          state (_mm_setr_ps (env.fast, env.slow, f.trigFast, f.trigSlow))
    {
    }

    template <int index>
    static float lane (__m128 v) noexcept
    {
        return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 0, 0, index)));
    }

    void follow (float peak, float a) noexcept
    {
        const __m128 in = _mm_movelh_ps (_mm_set1_ps (peak), _mm_set1_ps (a));
        const __m128 rising = _mm_cmpgt_ps (in, state);
 #if defined(__SSE4_1__)
        const __m128 step = _mm_blendv_ps (release, attack, rising);
 #else
        const __m128 step = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
 #endif
        state = _mm_add_ps (in, _mm_mul_ps (_mm_sub_ps (state, in), step));
    }

    // The four values of this sample into row[0..3] (16-byte aligned).
    void store (float* row) const noexcept { _mm_store_ps (row, state); }

    float fast() const noexcept { return lane<0> (state); }
    float slow() const noexcept { return lane<1> (state); }

    // The values after the last sample back to their owners.
    void keep (Detector::Running& env, PitchFinder::Running& f) const noexcept
    {
        env.fast = lane<0> (state);
        env.slow = lane<1> (state);
        f.trigFast = lane<2> (state);
        f.trigSlow = lane<3> (state);
    }
};
#else
// One at a time.
struct Followers
{
    const Detector::Coefficients c;
    const float trigFastAttack, trigFastRelease, trigSlowAttack, trigSlowRelease;
    Detector::Running env;
    float trigFast, trigSlow;

    Followers (const Detector::Coefficients& coefficients, const Detector::Running& e, const PitchFinder::Running& f) noexcept
        : c (coefficients), trigFastAttack (f.trigFastAttack), trigFastRelease (f.trigFastRelease),
          trigSlowAttack (f.trigSlowAttack), trigSlowRelease (f.trigSlowRelease), env (e), trigFast (f.trigFast),
          trigSlow (f.trigSlow)
    {
    }

    void follow (float peak, float a) noexcept
    {
        trigFast = a + (trigFast - a) * (a > trigFast ? trigFastAttack : trigFastRelease);
        trigSlow = a + (trigSlow - a) * (a > trigSlow ? trigSlowAttack : trigSlowRelease);
        Detector::follow (env, c, peak);
    }

    void store (float* row) const noexcept
    {
        row[0] = env.fast;
        row[1] = env.slow;
        row[2] = trigFast;
        row[3] = trigSlow;
    }

    float fast() const noexcept { return env.fast; }
    float slow() const noexcept { return env.slow; }

    void keep (Detector::Running& e, PitchFinder::Running& f) const noexcept
    {
        e.fast = env.fast;
        e.slow = env.slow;
        f.trigFast = trigFast;
        f.trigSlow = trigSlow;
    }
};
#endif

// Whether the idle pitch finder's level condition (trigger fast envelope above 0.001 and above
// three times the slow one, PitchFinder::advance) holds at any of the first n rows. The same
// comparisons as there, four rows at a time: a stretch where it holds nowhere cannot trigger.
inline bool anyTriggerLevel (const float (*rows)[4], int n) noexcept
{
    bool any = false;
    int j = 0;
#if defined(THRACK_FOUR_FOLLOWERS)
    const __m128 floor = _mm_set1_ps (0.001f), three = _mm_set1_ps (3.0f);
    __m128 seen = _mm_setzero_ps();
    for (; j + 4 <= n; j += 4)
    {
        // Four rows turned into the trigger fast and the trigger slow value of four samples.
        const __m128 upper01 = _mm_unpackhi_ps (_mm_load_ps (rows[j]), _mm_load_ps (rows[j + 1]));
        const __m128 upper23 = _mm_unpackhi_ps (_mm_load_ps (rows[j + 2]), _mm_load_ps (rows[j + 3]));
        const __m128 trigFast = _mm_movelh_ps (upper01, upper23);
        const __m128 trigSlow = _mm_movehl_ps (upper23, upper01);
        const __m128 level = _mm_and_ps (_mm_cmpgt_ps (trigFast, floor), _mm_cmpgt_ps (trigFast, _mm_mul_ps (three, trigSlow)));
        seen = _mm_or_ps (seen, level);
    }
    any = _mm_movemask_ps (seen) != 0;
#endif
    for (; j < n; ++j)
        any = any || (rows[j][2] > 0.001f && rows[j][2] > 3.0f * rows[j][3]);
    return any;
}
} // namespace thrack
