#pragma once

#include <cstdint>

#if defined(__AVX__)
 #include <immintrin.h>
#endif

// The family's lane layer: the vector types the I/O stage's loops (meters, gain ramps, true peak)
// are written with, and the few operations on them that are not C++ operators. GCC's and Clang's
// vector extensions, which the compiler maps onto the target's SIMD instructions (SSE2 or AVX2 on
// x86-64, NEON on aarch64) or, failing them, onto plain code. Every operation works on each lane
// on its own, so a loop gives the same results at any width and on any processor. An x86
// intrinsic is used here alone, where the compiler would not find the instruction, and always
// beside the portable form. (The family does not use the engine's lanes: it is shared by
// plug-ins that have no such engine.)

namespace family
{
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));
// Eight fill a register in the AVX2 build; elsewhere the compiler splits them in two.
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));

// Lanes from memory and back, at any alignment.
template <typename F>
inline F loadLanes (const float* p) noexcept
{
    F v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename F>
inline void storeLanes (float* p, F v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

// x in every lane: the scalar minus a vector of zeros, which the language widens to every lane
// and which is x exactly (-0 and NaN included), so the compiler takes the broadcast alone (a
// loop over the lanes can leave it assembling the lanes one by one).
template <typename F>
inline F splat (float x) noexcept
{
    return x - F {};
}

// a > b ? a : b on each lane: b where either is a NaN, so a running maximum taken as
// laneMax (new, peak) keeps its old value where the new one is NaN.
template <typename F>
inline F laneMax (F a, F b) noexcept
{
    return a > b ? a : b;
}

// The magnitude of each lane (the sign bit cleared, as std::abs does).
inline Floats4 magnitudeOf (Floats4 v) noexcept { return (Floats4) ((Ints4) v & 0x7fffffff); }
template <typename F8 = Floats8>
inline F8 magnitudeOf (F8 v) noexcept
{
    return (F8) ((Ints8) v & 0x7fffffff);
}

// Lanes 2 and 3 in lanes 0 and 1 (and again in 2 and 3).
inline Floats4 highPairDown (Floats4 v) noexcept { return __builtin_shufflevector (v, v, 2, 3, 2, 3); }

// The lanes of two vectors interleaved: the first halves (a0 b0 a1 b1), the second halves
// (a2 b2 a3 b3). Eight lanes interleave each half of four on its own, as the x86 instruction does.
inline Floats4 interleaveLow (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 0, 4, 1, 5); }
inline Floats4 interleaveHigh (Floats4 a, Floats4 b) noexcept { return __builtin_shufflevector (a, b, 2, 6, 3, 7); }
// (The functions on eight lanes are templates, compiled only where a loop uses them: a build
// without AVX passes eight lanes in memory, and the compiler would warn of it.)
template <typename F8 = Floats8>
inline F8 interleaveLow (F8 a, F8 b) noexcept
{
    return __builtin_shufflevector (a, b, 0, 8, 1, 9, 4, 12, 5, 13);
}
template <typename F8 = Floats8>
inline F8 interleaveHigh (F8 a, F8 b) noexcept
{
    return __builtin_shufflevector (a, b, 2, 10, 3, 11, 6, 14, 7, 15);
}

// The lower and the upper four of eight lanes.
template <typename F8 = Floats8>
inline Floats4 lowFour (F8 v) noexcept
{
#if defined(__AVX__)
    return (Floats4) _mm256_castps256_ps128 ((__m256) v);
#else
    return __builtin_shufflevector (v, v, 0, 1, 2, 3);
#endif
}

template <typename F8 = Floats8>
inline Floats4 highFour (F8 v) noexcept
{
#if defined(__AVX__)
    return (Floats4) _mm256_extractf128_ps ((__m256) v, 1);
#else
    return __builtin_shufflevector (v, v, 4, 5, 6, 7);
#endif
}

// The largest of the lanes (a NaN lane never wins, as in laneMax).
inline float largestLane (Floats4 v) noexcept
{
    const float a = v[0] > v[1] ? v[0] : v[1], b = v[2] > v[3] ? v[2] : v[3];
    return a > b ? a : b;
}

template <typename F8 = Floats8>
inline float largestLane (F8 v) noexcept
{
    return largestLane (laneMax (lowFour (v), highFour (v)));
}
} // namespace family
