#pragma once

#include "engine/Lanes.h"

// Both channels side by side in the lanes of a pair (Lanes.h): the moves between two channels and
// their pairs. (A section on both lanes at once: runSection, Biquad.h.)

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
} // namespace thrack
