#pragma once

#include <cstdint>

#include "family/Lanes.h"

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

// laneMax (a > b ? a : b on each lane: b where either is a NaN, the comparison of the scalar
// forms) and lanes from memory and back at any alignment: the family's, the same for every width.
using family::laneMax;
using family::loadLanes;
using family::storeLanes;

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

// A pair of samples in a half of four lanes (the AVX2 build's loops run two sections in one
// register, fast/ChannelLoopsWide.h): loads and stores of one half move both channels of a sample,
// and the conversions go straight from and to the halves. Unused lanes are zero.
inline Floats4 pairInLow (const FloatPair* p) noexcept
{
#if defined(__SSE2__)
    double both;
    __builtin_memcpy (&both, p, sizeof both);
    return (Floats4) _mm_castpd_ps (_mm_set_sd (both));
#else
    return Floats4 { (*p)[0], (*p)[1], 0.0f, 0.0f };
#endif
}

inline Floats4 pairTwice (const FloatPair* p) noexcept
{
#if defined(__SSE2__)
    double both;
    __builtin_memcpy (&both, p, sizeof both);
    return (Floats4) _mm_castpd_ps (_mm_set1_pd (both));
#else
    return Floats4 { (*p)[0], (*p)[1], (*p)[0], (*p)[1] };
#endif
}

inline Floats4 pairsInHalves (const FloatPair* low, const FloatPair* high) noexcept
{
#if defined(__SSE2__)
    return (Floats4) _mm_loadh_pi ((__m128) pairInLow (low), (const __m64*) high);
#else
    return Floats4 { (*low)[0], (*low)[1], (*high)[0], (*high)[1] };
#endif
}

inline void storeLowPair (FloatPair* p, Floats4 v) noexcept
{
#if defined(__SSE2__)
    _mm_storel_pi ((__m64*) p, (__m128) v);
#else
    *p = FloatPair { v[0], v[1] };
#endif
}

inline void storeHighPair (FloatPair* p, Floats4 v) noexcept
{
#if defined(__SSE2__)
    _mm_storeh_pi ((__m64*) p, (__m128) v);
#else
    *p = FloatPair { v[2], v[3] };
#endif
}

// The high pair moved into the low half.
inline Floats4 highPairDown (Floats4 v) noexcept { return __builtin_shufflevector (v, v, 2, 3, 2, 3); }

inline Pair widenLowPair (Floats4 v) noexcept
{
#if defined(__SSE2__)
    return (Pair) _mm_cvtps_pd ((__m128) v);
#else
    return Pair { (double) v[0], (double) v[1] };
#endif
}

inline Floats4 narrowToLowPair (Pair v) noexcept
{
#if defined(__SSE2__)
    return (Floats4) _mm_cvtpd_ps ((__m128d) v);
#else
    return Floats4 { (float) v[0], (float) v[1], 0.0f, 0.0f };
#endif
}

// a[0] a[0] a[1] a[1] a[2] a[2] a[3] a[3]: a value per sample for both channels of four samples
// (a template, as eight lanes are a 256-bit register only where the build has AVX).
template <typename F8 = Floats8>
inline F8 spreadFour (const float* a) noexcept
{
#if defined(__AVX__)
    const __m128 v = _mm_loadu_ps (a);
    return (F8) _mm256_set_m128 (_mm_unpackhi_ps (v, v), _mm_unpacklo_ps (v, v));
#else
    const Floats4 v = loadLanes<Floats4> (a);
    return __builtin_shufflevector (v, v, 0, 0, 1, 1, 2, 2, 3, 3);
#endif
}

// Four floats to four doubles and back, as single instructions where the build has AVX (the
// compiler's own conversion takes more there). Templates, as four doubles are a register only
// where it has AVX.
template <typename D4 = Doubles4>
inline D4 widenFour (Floats4 v) noexcept
{
#if defined(__AVX__)
    return (D4) _mm256_cvtps_pd ((__m128) v);
#else
    return __builtin_convertvector (v, D4);
#endif
}

template <typename D4>
inline Floats4 narrowFour (D4 v) noexcept
{
#if defined(__AVX__)
    return (Floats4) _mm256_cvtpd_ps ((__m256d) v);
#else
    return __builtin_convertvector (v, Floats4);
#endif
}

// The low and the high four of eight lanes, and eight from two fours (low, high). Templates, as
// eight lanes are a register only where the build has AVX.
template <typename F8>
inline Floats4 lowFour (F8 v) noexcept
{
#if defined(__AVX__)
    return (Floats4) _mm256_castps256_ps128 ((__m256) v);
#else
    return __builtin_shufflevector (v, v, 0, 1, 2, 3);
#endif
}

template <typename F8>
inline Floats4 highFour (F8 v) noexcept
{
#if defined(__AVX__)
    return (Floats4) _mm256_extractf128_ps ((__m256) v, 1);
#else
    return __builtin_shufflevector (v, v, 4, 5, 6, 7);
#endif
}

template <typename F8 = Floats8>
inline F8 joinFours (Floats4 low, Floats4 high) noexcept
{
#if defined(__AVX__)
    return (F8) _mm256_set_m128 ((__m128) high, (__m128) low);
#else
    return __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

// The low pairs of a and b side by side.
inline Floats4 joinLowPairs (Floats4 a, Floats4 b) noexcept
{
#if defined(__SSE2__)
    return (Floats4) _mm_movelh_ps ((__m128) a, (__m128) b);
#else
    return __builtin_shufflevector (a, b, 0, 1, 4, 5);
#endif
}

// The pair in the low half of `before`, then the first six lanes of v: eight lanes one pair of
// samples later.
template <typename F8>
inline F8 pairThenSix (Floats4 before, F8 v) noexcept
{
#if defined(__AVX2__)
    const __m256i earlierLanes = _mm256_setr_epi32 (0, 1, 0, 1, 2, 3, 4, 5);
    return (F8) _mm256_blend_ps (_mm256_permutevar8x32_ps ((__m256) v, earlierLanes), _mm256_castps128_ps256 ((__m128) before), 0x03);
#else
    return F8 { before[0], before[1], v[0], v[1], v[2], v[3], v[4], v[5] };
#endif
}

// A mask of both lanes of each of four samples' pairs where their flag is set.
template <typename I8 = Ints8>
inline I8 pairMaskOfFlags (const bool* flags) noexcept
{
#if defined(__AVX2__)
    int bits;
    __builtin_memcpy (&bits, flags, sizeof bits);
    return (I8) _mm256_cmpgt_epi64 (_mm256_cvtepu8_epi64 (_mm_cvtsi32_si128 (bits)), _mm256_setzero_si256());
#else
    I8 m;
    for (int j = 0; j < 4; ++j)
        m[2 * j] = m[2 * j + 1] = flags[j] ? -1 : 0;
    return m;
#endif
}

// b where the mask is set, a elsewhere.
template <typename F8, typename I8>
inline F8 blendLanes (F8 a, F8 b, I8 mask) noexcept
{
#if defined(__AVX__)
    return (F8) _mm256_blendv_ps ((__m256) a, (__m256) b, (__m256) mask);
#else
    return mask ? b : a;
#endif
}

// Which of 16 values are above a gate (bit j for v[j]; a NaN is not).
inline unsigned lanesAbove16 (const float* v, float gate) noexcept
{
#if defined(__AVX__)
    const __m256 g = _mm256_set1_ps (gate);
    return (unsigned) (_mm256_movemask_ps (_mm256_cmp_ps (_mm256_loadu_ps (v), g, _CMP_GT_OQ))
                       | _mm256_movemask_ps (_mm256_cmp_ps (_mm256_loadu_ps (v + 8), g, _CMP_GT_OQ)) << 8);
#else
    unsigned bits = 0;
    for (unsigned j = 0; j < 16; ++j)
        bits |= (unsigned) (v[j] > gate) << j;
    return bits;
#endif
}
} // namespace thrack
