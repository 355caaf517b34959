#pragma once

#include "engine/Biquad.h"
#include "engine/Lanes.h"

// Both channels side by side in the lanes of a pair (Lanes.h): the moves between two channels and
// their pairs, and a biquad section run on both lanes at once.

namespace thrack
{
// Two channels' samples into pairs, y[j] = { a[j], b[j] } (b null: a mono signal, its second lane
// 0), and back; and a plain copy; for runs of up to 16 samples. Only moves: where the compiler has
// vectors, four samples at a time at 0, 4 and 8 as far as they fit and at n - 4 (overlapping), with
// no loop (which the compiler would turn into a call to memcpy); shorter runs one by one.
namespace lanes_detail
{
typedef float Four __attribute__ ((vector_size (16)));
inline Four load (const void* p) noexcept
{
    Four v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}
inline void store (void* p, Four v) noexcept { __builtin_memcpy (p, &v, sizeof v); }

// move (j) for j = 0, 4, 8 (where j + 4 <= n) and n - 4, covering 0 .. n - 1 for 4 <= n <= 16.
template <class Move>
inline void byFours (int n, Move move) noexcept
{
    move (0);
    if (n >= 8)
        move (4);
    if (n >= 12)
        move (8);
    move (n - 4);
}
} // namespace lanes_detail

inline void interleave (const float* a, const float* b, FloatPair* y, int n) noexcept
{
    using namespace lanes_detail;
    if (n < 4)
    {
        for (int j = 0; j < n; ++j)
            y[j] = floatPairOf (a[j], b != nullptr ? b[j] : 0.0f);
        return;
    }
    byFours (n, [=] (int j) {
        const Four l = load (a + j), r = b != nullptr ? load (b + j) : Four {};
        store (y + j, __builtin_shufflevector (l, r, 0, 4, 1, 5));
        store (y + j + 2, __builtin_shufflevector (l, r, 2, 6, 3, 7));
    });
}

inline void deinterleave (const FloatPair* y, float* a, float* b, int n) noexcept
{
    using namespace lanes_detail;
    if (n < 4)
    {
        for (int j = 0; j < n; ++j)
        {
            a[j] = y[j][0];
            if (b != nullptr)
                b[j] = y[j][1];
        }
        return;
    }
    byFours (n, [=] (int j) {
        const Four lo = load (y + j), hi = load (y + j + 2);
        store (a + j, __builtin_shufflevector (lo, hi, 0, 2, 4, 6));
        if (b != nullptr)
            store (b + j, __builtin_shufflevector (lo, hi, 1, 3, 5, 7));
    });
}

inline void copySamples (const float* from, float* to, int n) noexcept
{
    using namespace lanes_detail;
    if (n < 4)
    {
        for (int j = 0; j < n; ++j)
            to[j] = from[j];
        return;
    }
    byFours (n, [=] (int j) { store (to + j, load (from + j)); });
}

// A biquad's coefficients in both lanes, as stepSection (Biquad.h) takes them: b0, a1, a2 and
// c1 = b1 - a1 b0, c2 = b2 - a2 b0.
struct PairedBiquad
{
    Pair b0, a1, a2, c1, c2;

    PairedBiquad() noexcept : PairedBiquad (Biquad {}) {}
    explicit PairedBiquad (const Biquad& c) noexcept : PairedBiquad (termsOf (c)) {}
    explicit PairedBiquad (const SectionTerms& t) noexcept
        : b0 (pairOf (t.b0, t.b0)), a1 (pairOf (t.a1, t.a1)), a2 (pairOf (t.a2, t.a2)), c1 (pairOf (t.c1, t.c1)), c2 (pairOf (t.c2, t.c2))
    {
    }
};

struct PairedState
{
    Pair s1, s2;

    PairedState() noexcept : s1 (pairOf (0.0, 0.0)), s2 (pairOf (0.0, 0.0)) {}
    PairedState (const BiquadState& left, const BiquadState& right) noexcept
        : s1 (pairOf (left.s1, right.s1)), s2 (pairOf (left.s2, right.s2))
    {
    }

    // Writes lane 0 back to `left` and, for stereo, lane 1 to `right`.
    void storeTo (BiquadState& left, BiquadState& right, bool stereo) const noexcept
    {
        left.s1 = s1[0];
        left.s2 = s2[0];
        if (stereo)
        {
            right.s1 = s1[1];
            right.s2 = s2[1];
        }
    }
};

// runBiquad on both lanes: the same stepSection on lanes of doubles.
inline FloatPair runPaired (const PairedBiquad& c, PairedState& s, FloatPair input) noexcept
{
    return narrow (stepSection (c, s, widen (input)));
}
} // namespace thrack
