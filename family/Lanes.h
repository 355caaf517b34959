#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__AVX__)
 #include <immintrin.h>
#elif defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The family's lane layer: the vector types the I/O stage's loops (K-weighting, meters, gain ramps,
// true peak) are written with, and the few operations on them that are not C++ operators. GCC's
// and Clang's vector extensions, which the compiler maps onto the target's SIMD instructions (SSE2
// or AVX2 on x86-64, NEON on aarch64) or, failing them, onto plain code. Every operation works on
// each lane on its own, so a loop gives the same results at any width and on any processor. An x86
// intrinsic or register is used here alone, where the compiler would not find the instruction,
// and always beside the portable form. (The family does not use the engine's lanes: it is shared
// by plug-ins that have no such engine.)

namespace family
{
typedef float Floats4 __attribute__ ((vector_size (16)));
typedef std::int32_t Ints4 __attribute__ ((vector_size (16)));
// Eight fill a register in the AVX2 build; elsewhere the compiler splits them in two.
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));
// Two floats (the left and right sample of a frame), and doubles in pairs (with their mask) and
// fours: the K-weighting's lanes, two channels, or two channels of two sections.
typedef float Floats2 __attribute__ ((vector_size (8)));
typedef double Doubles2 __attribute__ ((vector_size (16)));
typedef std::int64_t Longs2 __attribute__ ((vector_size (16)));
typedef double Doubles4 __attribute__ ((vector_size (32)));

// Lanes from memory and back, at any alignment.
template <typename V, typename T>
inline V loadLanes (const T* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename T, typename V>
inline void storeLanes (T* p, V v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

// Each lane converted to the element type of W (float to double: exactly).
template <typename W, typename V>
inline W widen (V v) noexcept
{
#if defined(__AVX__)
    // Four floats to four doubles is one instruction, which GCC 12 makes three of.
    if constexpr (std::is_same<W, Doubles4>::value && std::is_same<V, Floats4>::value)
        return (W) _mm256_cvtps_pd ((__m128) v);
    else
#endif
        return __builtin_convertvector (v, W);
}

// x in every lane: the scalar minus a vector of zeros, which the language widens to every lane
// and which is x exactly (-0 and NaN included), so the compiler takes the broadcast alone (a
// loop over the lanes can leave it assembling the lanes one by one).
template <typename F>
inline F splat (float x) noexcept
{
    return x - F {};
}

template <typename D>
inline D splatDouble (double x) noexcept
{
    return x - D {};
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
inline Doubles2 magnitudeOf (Doubles2 v) noexcept { return (Doubles2) ((Longs2) v & 0x7fffffffffffffffLL); }
// Eight floats, four doubles (a template: see interleaveLow below).
template <typename V>
inline V magnitudeOf (V v) noexcept
{
    typedef decltype (v < v) Bits; // integer lanes of the same width
    typedef typename std::remove_reference<decltype (Bits {}[0])>::type Lane;
    return (V) ((Bits) v & std::numeric_limits<Lane>::max());
}

// Zero in the lanes whose magnitude is below `below`, the others (NaN included) as they are.
inline double zeroBelow (double v, double below) noexcept { return (v < 0.0 ? -v : v) < below ? 0.0 : v; }
template <typename D>
inline D zeroBelow (D v, double below) noexcept
{
    return magnitudeOf (v) < splatDouble<D> (below) ? D {} : v;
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

// Lanes 0 and 1, or 2 and 3, of four floats as two doubles (exactly). (GCC 12 converts a pair of
// floats one at a time, through the general registers, where SSE2 has one instruction.)
inline Doubles2 widenLowPair (Floats4 v) noexcept
{
#if defined(__SSE2__)
    return (Doubles2) _mm_cvtps_pd ((__m128) v);
#else
    return widen<Doubles2> (Floats2 { v[0], v[1] });
#endif
}

inline Doubles2 widenHighPair (Floats4 v) noexcept
{
#if defined(__SSE2__)
    return (Doubles2) _mm_cvtps_pd (_mm_movehl_ps ((__m128) v, (__m128) v));
#else
    return widen<Doubles2> (Floats2 { v[2], v[3] });
#endif
}

// The halves of four doubles, and four from two halves (low, high). (Templates for the reason
// given above.)
template <typename D4 = Doubles4>
inline Doubles2 lowHalf (D4 v) noexcept
{
#if defined(__AVX__)
    return (Doubles2) _mm256_castpd256_pd128 ((__m256d) v);
#else
    return __builtin_shufflevector (v, v, 0, 1);
#endif
}
template <typename D4 = Doubles4>
inline Doubles2 highHalf (D4 v) noexcept
{
#if defined(__AVX__)
    // The upper half taken out as such (GCC 12 permutes the whole register first).
    return (Doubles2) _mm256_extractf128_pd ((__m256d) v, 1);
#else
    return __builtin_shufflevector (v, v, 2, 3);
#endif
}
template <typename D4 = Doubles4>
inline D4 joinHalves (Doubles2 low, Doubles2 high) noexcept
{
#if defined(__AVX__)
    // One insertion (GCC 12 clears the upper half of the low one first).
    return (D4) _mm256_insertf128_pd (_mm256_castpd128_pd256 ((__m128d) low), (__m128d) high, 1);
#else
    return __builtin_shufflevector (low, high, 0, 1, 2, 3);
#endif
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

// Keeps the compiler from moving v out of the register it is in, or from gathering the values a
// chain of operations on it takes into vector registers first (an empty statement; nothing
// happens at run time).
template <typename T>
inline void keepInRegister (T& v) noexcept
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    asm ("" : "+x"(v));
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    asm ("" : "+w"(v));
#else
    (void) v;
#endif
}

// While one is in scope the processor sets every product that would be subnormal to a zero of
// the same sign (x86-64's flush-to-zero), where the processor has it (`available`): otherwise it
// does nothing, and the caller takes a portable form.
struct ProductsFlushedToZero
{
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
    static constexpr bool available = true;
    unsigned int saved;
    ProductsFlushedToZero() noexcept
        : saved (__builtin_ia32_stmxcsr())
    {
        __builtin_ia32_ldmxcsr (saved | 0x8000u);
    }
    ~ProductsFlushedToZero() { __builtin_ia32_ldmxcsr (saved); }
#else
    static constexpr bool available = false;
    ProductsFlushedToZero() noexcept {}
#endif
    ProductsFlushedToZero (const ProductsFlushedToZero&) = delete;
    ProductsFlushedToZero& operator= (const ProductsFlushedToZero&) = delete;
};
} // namespace family
