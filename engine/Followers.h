#pragma once

#include "engine/Detector.h"
#include "engine/PitchFinder.h"

#if defined(__SSE2__) && ! defined(THRACK_PLAIN_LANES)
 #include <emmintrin.h>
 #define THRACK_FOUR_FOLLOWERS 1
#endif

namespace thrack
{
// The detector's two envelopes of the window peak and the pitch finder's two trigger envelopes of
// |x|: four one-pole followers with an attack and a release each.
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

    void follow (float peak, float a, Detector::Running&, PitchFinder::Running& f) noexcept
    {
        const __m128 in = _mm_movelh_ps (_mm_set1_ps (peak), _mm_set1_ps (a));
        const __m128 rising = _mm_cmpgt_ps (in, state);
        const __m128 step = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
        state = _mm_add_ps (in, _mm_mul_ps (_mm_sub_ps (state, in), step));
        f.trigFast = lane<2> (state);
        f.trigSlow = lane<3> (state);
    }

    float fast (const Detector::Running&) const noexcept { return lane<0> (state); }
    float slow (const Detector::Running&) const noexcept { return lane<1> (state); }
};
#else
// One at a time.
struct Followers
{
    const Detector::Coefficients c;

    Followers (const Detector::Coefficients& coefficients, const Detector::Running&, const PitchFinder::Running&) noexcept
        : c (coefficients)
    {
    }

    void follow (float peak, float a, Detector::Running& env, PitchFinder::Running& f) const noexcept
    {
        f.trigFast = a + (f.trigFast - a) * (a > f.trigFast ? f.trigFastAttack : f.trigFastRelease);
        f.trigSlow = a + (f.trigSlow - a) * (a > f.trigSlow ? f.trigSlowAttack : f.trigSlowRelease);
        Detector::follow (env, c, peak);
    }

    float fast (const Detector::Running& env) const noexcept { return env.fast; }
    float slow (const Detector::Running& env) const noexcept { return env.slow; }
};
#endif
} // namespace thrack
