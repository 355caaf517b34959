#pragma once

#include <cstdint>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

// The lane layer: the vector types the fast loops are written with, and the few operations on
// them that are not C++ operators. GCC's and Clang's vector extensions, which the compiler maps
// onto the target's SIMD instructions (SSE2 or AVX2 on x86-64, NEON on aarch64) or, failing them,
// onto plain code. Every operation works on each lane on its own, in the same precision as the
// one-sample code. An x86 intrinsic is used here alone, where the compiler would not find the
// instruction, and always beside the portable form. Two channels side by side are a pair of
// doubles for filter arithmetic and a pair of floats for the audio samples.

namespace thrack
{
typedef double Pair __attribute__ ((vector_size (16)));
typedef float FloatPair __attribute__ ((vector_size (8)));
// Four and eight floats or 32-bit integers (comparison masks: 0 or -1 per lane); eight fill a
// register in the AVX2 build, and the baseline build's compiler splits them in two.
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));
typedef double Doubles4 __attribute__ ((vector_size (32)));

inline Pair widen (FloatPair v) noexcept { return __builtin_convertvector (v, Pair); }
inline FloatPair narrow (Pair v) noexcept { return __builtin_convertvector (v, FloatPair); }

// a > b ? a : b on each lane: b where either is a NaN (the comparison of the scalar forms).
template <typename F>
inline F laneMax (F a, F b) noexcept
{
    return a > b ? a : b;
}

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

// x in every lane.
template <typename F, typename T = float>
inline F splat (T x) noexcept
{
    F v;
    for (unsigned l = 0; l < sizeof (F) / sizeof (T); ++l)
        v[l] = x;
    return v;
}

// Whether any lane of a mask is set.
template <typename I>
inline bool anyLane (I v) noexcept
{
    std::int32_t any = 0;
    for (unsigned l = 0; l < sizeof (I) / sizeof (std::int32_t); ++l)
        any |= v[l];
    return any != 0;
}

// One bit per lane of a mask, lane 0 lowest: the sign bits, as the x86 instruction takes them
// (one instruction there; the loop elsewhere).
template <typename I>
inline unsigned laneBits (I m) noexcept
{
    unsigned bits = 0;
    for (unsigned l = 0; l < sizeof (I) / sizeof (std::int32_t); ++l)
        bits |= (unsigned) (m[l] & 1) << l;
    return bits;
}
#if defined(__SSE2__)
inline unsigned laneBits (Ints4 m) noexcept { return (unsigned) _mm_movemask_ps ((__m128) m); }
#endif
#if defined(__AVX__)
inline unsigned laneBits (Ints8 m) noexcept { return (unsigned) _mm256_movemask_ps ((__m256) m); }
#endif
inline Pair pairOf (double a, double b) noexcept { return Pair { a, b }; }
inline FloatPair floatPairOf (float a, float b) noexcept { return FloatPair { a, b }; }
} // namespace thrack
