#include "family/TruePeak.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
 #include <immintrin.h>
 #define FAMILY_TRUE_PEAK_X86 1
 #if (defined(__GNUC__) || defined(__clang__)) && ! defined(FAMILY_BASELINE_ONLY)
  #define FAMILY_TRUE_PEAK_AVX2 1
 #endif
#endif

namespace family
{
TruePeak::TruePeak() noexcept
    : coef(), hist(), pos (0)
{
    const double pi = 3.14159265358979323846;

    // Blackman-windowed sinc over 127 points, cut off at the input's Nyquist frequency.
    for (int i = 0; i < 127; ++i)
    {
        const double x = (double) (i - 63) * 0.25 * pi;
        const double sinc = i == 63 ? 1.0 : std::sin (x) / x;
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * (double) i / 126.0)
                              + 0.08 * std::cos (4.0 * pi * (double) i / 126.0);
        coef[i] = (float) (window * sinc);
    }
    coef[127] = 0.0f;

    // Unit DC gain for every phase on its own.
    for (int p = 0; p < 4; ++p)
    {
        float sum = 0.0f;
        for (int k = 0; k < 32; ++k)
            sum += coef[4 * k + p];
        for (int k = 0; k < 32; ++k)
            coef[4 * k + p] /= sum;
    }
}

//==============================================================================
// Block processing. The samples are laid out in a linear history `lin`, in which lin[past + i] is
// sample i of the current stretch and lin[past + i - k] the sample k steps before it, so the taps
// of many neighbouring samples can be computed side by side.
//
// Phase 3 reproduces the sample 15 steps back: its centre tap is exactly 1 and its other taps are
// zero to within 1e-16, so it is read from the history instead of being computed. Phases 0 to 2
// are the interpolated points between the samples.
namespace
{
constexpr int past = 31;
constexpr int stretch = 256;

// The larger of the two; a NaN candidate never wins, as in step().
inline float largerOf (float candidate, float peak) noexcept { return candidate > peak ? candidate : peak; }

// Magnitudes of the samples themselves and of phase 3 for samples [0, m).
float samplePeakPortable (const float* lin, int m) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < m; ++i)
    {
        peak = largerOf (std::abs (lin[past + i]), peak);
        peak = largerOf (std::abs (lin[past - 15 + i]), peak);
    }
    return peak;
}

// Phases 0 to 2 of samples [from, to), one sample at a time.
float interpolatedPeakPortable (const float* coef, const float* lin, int from, int to) noexcept
{
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
    {
        const float* h = lin + past + i;
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f;
        for (int k = 0; k < 32; ++k)
        {
            const float v = h[-k];
            y0 += coef[4 * k] * v;
            y1 += coef[4 * k + 1] * v;
            y2 += coef[4 * k + 2] * v;
        }
        peak = largerOf (std::abs (y0), peak);
        peak = largerOf (std::abs (y1), peak);
        peak = largerOf (std::abs (y2), peak);
    }
    return peak;
}

#if defined(FAMILY_TRUE_PEAK_X86)
float largestLane (__m128 v) noexcept
{
    float lanes[4];
    _mm_storeu_ps (lanes, v);
    return largerOf (largerOf (lanes[0], lanes[1]), largerOf (lanes[2], lanes[3]));
}

// The same with four independent maxima per register, so the maxima do not wait on each other.
float samplePeakSse (const float* lin, int m) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= m; i += 4)
    {
        a = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (lin + past + i), magnitude), a);
        b = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (lin + past - 15 + i), magnitude), b);
    }
    float peak = largestLane (_mm_max_ps (a, b));
    for (; i < m; ++i)
    {
        peak = largerOf (std::abs (lin[past + i]), peak);
        peak = largerOf (std::abs (lin[past - 15 + i]), peak);
    }
    return peak;
}

#endif

// The interpolation filter is symmetric: phase 2 is phase 0 reversed, and phase 1 is its own
// reverse. Folding the history around its centre therefore halves the multiplications: with
// u_j = x[i-j] + x[i-31+j] and v_j = x[i-j] - x[i-31+j] (j < 16), phase 1 is sum r_j u_j, and
// phases 0 and 2 are (S + D) / 2 and (S - D) / 2 with S = sum s_j u_j and D = sum d_j v_j, so the
// larger of their magnitudes is (|S| + |D|) / 2. The coefficients are taken as the mean of each
// tap and its mirror, which differ by float rounding only.
struct FoldedTaps
{
    float s[16], d[16], r[16];

    explicit FoldedTaps (const float* coef) noexcept
    {
        for (int j = 0; j < 16; ++j)
        {
            // Phase 0 tap j, and phase 0 tap 31 - j, each averaged with its mirror in phase 2.
            const float p = 0.5f * (coef[4 * j] + coef[4 * (31 - j) + 2]);
            const float q = 0.5f * (coef[4 * (31 - j)] + coef[4 * j + 2]);
            s[j] = p + q;
            d[j] = p - q;
            r[j] = 0.5f * (coef[4 * j + 1] + coef[4 * (31 - j) + 1]);
        }
    }
};

#if defined(FAMILY_TRUE_PEAK_X86)
// Phases 0 to 2 of samples [0, m), eight samples at a time with SSE; `done` receives the number
// of samples covered, the rest is left to the portable kernel.
float interpolatedPeakSse (const FoldedTaps& taps, const float* lin, int m, int& done) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 half = _mm_set1_ps (0.5f);
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 <= m; i += 8)
    {
        const float* h = lin + past + i;
        __m128 sa = _mm_setzero_ps(), da = _mm_setzero_ps(), ra = _mm_setzero_ps();
        __m128 sb = _mm_setzero_ps(), db = _mm_setzero_ps(), rb = _mm_setzero_ps();
        for (int j = 0; j < 16; ++j)
        {
            const __m128 cs = _mm_set1_ps (taps.s[j]), cd = _mm_set1_ps (taps.d[j]), cr = _mm_set1_ps (taps.r[j]);
            const __m128 na = _mm_loadu_ps (h - j), fa = _mm_loadu_ps (h - 31 + j);
            const __m128 nb = _mm_loadu_ps (h - j + 4), fb = _mm_loadu_ps (h - 27 + j);
            const __m128 ua = _mm_add_ps (na, fa), va = _mm_sub_ps (na, fa);
            const __m128 ub = _mm_add_ps (nb, fb), vb = _mm_sub_ps (nb, fb);
            sa = _mm_add_ps (sa, _mm_mul_ps (cs, ua));
            da = _mm_add_ps (da, _mm_mul_ps (cd, va));
            ra = _mm_add_ps (ra, _mm_mul_ps (cr, ua));
            sb = _mm_add_ps (sb, _mm_mul_ps (cs, ub));
            db = _mm_add_ps (db, _mm_mul_ps (cd, vb));
            rb = _mm_add_ps (rb, _mm_mul_ps (cr, ub));
        }
        // max (new, peak) keeps peak where the new value is NaN.
        const __m128 outerA = _mm_mul_ps (half, _mm_add_ps (_mm_and_ps (sa, magnitude), _mm_and_ps (da, magnitude)));
        const __m128 outerB = _mm_mul_ps (half, _mm_add_ps (_mm_and_ps (sb, magnitude), _mm_and_ps (db, magnitude)));
        peak = _mm_max_ps (outerA, peak);
        peak = _mm_max_ps (outerB, peak);
        peak = _mm_max_ps (_mm_and_ps (ra, magnitude), peak);
        peak = _mm_max_ps (_mm_and_ps (rb, magnitude), peak);
    }
    done = i;
    return largestLane (peak);
}
#endif

#if defined(FAMILY_TRUE_PEAK_AVX2)
// The same sixteen samples at a time with AVX2 and FMA.
__attribute__ ((target ("avx2,fma"))) float interpolatedPeakAvx2 (const FoldedTaps& taps, const float* lin, int m, int& done) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 half = _mm256_set1_ps (0.5f);
    __m256 peak = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= m; i += 16)
    {
        const float* h = lin + past + i;
        __m256 sa = _mm256_setzero_ps(), da = _mm256_setzero_ps(), ra = _mm256_setzero_ps();
        __m256 sb = _mm256_setzero_ps(), db = _mm256_setzero_ps(), rb = _mm256_setzero_ps();
        for (int j = 0; j < 16; ++j)
        {
            const __m256 cs = _mm256_broadcast_ss (taps.s + j);
            const __m256 cd = _mm256_broadcast_ss (taps.d + j);
            const __m256 cr = _mm256_broadcast_ss (taps.r + j);
            const __m256 na = _mm256_loadu_ps (h - j), fa = _mm256_loadu_ps (h - 31 + j);
            const __m256 nb = _mm256_loadu_ps (h - j + 8), fb = _mm256_loadu_ps (h - 23 + j);
            const __m256 ua = _mm256_add_ps (na, fa), va = _mm256_sub_ps (na, fa);
            const __m256 ub = _mm256_add_ps (nb, fb), vb = _mm256_sub_ps (nb, fb);
            sa = _mm256_fmadd_ps (cs, ua, sa);
            da = _mm256_fmadd_ps (cd, va, da);
            ra = _mm256_fmadd_ps (cr, ua, ra);
            sb = _mm256_fmadd_ps (cs, ub, sb);
            db = _mm256_fmadd_ps (cd, vb, db);
            rb = _mm256_fmadd_ps (cr, ub, rb);
        }
        // max (new, peak) keeps peak where the new value is NaN.
        const __m256 outerA = _mm256_mul_ps (half, _mm256_add_ps (_mm256_and_ps (sa, magnitude), _mm256_and_ps (da, magnitude)));
        const __m256 outerB = _mm256_mul_ps (half, _mm256_add_ps (_mm256_and_ps (sb, magnitude), _mm256_and_ps (db, magnitude)));
        peak = _mm256_max_ps (outerA, peak);
        peak = _mm256_max_ps (outerB, peak);
        peak = _mm256_max_ps (_mm256_and_ps (ra, magnitude), peak);
        peak = _mm256_max_ps (_mm256_and_ps (rb, magnitude), peak);
    }
    done = i;
    const __m128 lanes4 = _mm_max_ps (_mm256_castps256_ps128 (peak), _mm256_extractf128_ps (peak, 1));
    float lanes[4];
    _mm_storeu_ps (lanes, lanes4);
    return largerOf (largerOf (lanes[0], lanes[1]), largerOf (lanes[2], lanes[3]));
}
#endif

// Decided once when the library loads, never on the audio thread.
const TruePeak::Kernel detectedKernel = TruePeak::kernelFor (processorRuns (InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::baseline);
} // namespace

TruePeak::Kernel TruePeak::kernelFor (InstructionSet build) noexcept
{
#if defined(FAMILY_TRUE_PEAK_AVX2)
    if (build == InstructionSet::avx2)
        return Kernel::avx2;
#endif
    (void) build;
#if defined(FAMILY_TRUE_PEAK_X86)
    return Kernel::sse;
#else
    return Kernel::portable;
#endif
}

bool TruePeak::kernelAvailable (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::portable: return true;
#if defined(FAMILY_TRUE_PEAK_X86)
        case Kernel::sse: return true;
#else
        case Kernel::sse: return false;
#endif
        case Kernel::avx2: return detectedKernel == Kernel::avx2;
        default: return false;
    }
}

TruePeak::Kernel TruePeak::bestKernel() noexcept
{
    return detectedKernel;
}

float TruePeak::blockPeak (const float* x, int n) noexcept
{
    return blockPeak (x, n, detectedKernel);
}

float TruePeak::blockPeak (const float* x, int n, Kernel kernel) noexcept
{
    if (x == nullptr || n < 1)
        return 0.0f;
    if (kernel != detectedKernel && ! kernelAvailable (kernel))
        kernel = Kernel::portable;

    const FoldedTaps folded (coef);
    (void) folded; // only the SIMD kernels fold
    float lin[past + stretch];
    for (int j = 0; j < past; ++j)
        lin[j] = hist[(pos - (past - 1) + j) & 31];

    float peak = 0.0f;
    for (int start = 0; start < n; start += stretch)
    {
        const int m = std::min (stretch, n - start);
        std::memcpy (lin + past, x + start, sizeof (float) * (size_t) m);

        int done = 0;
        float interpolated = 0.0f;
#if defined(FAMILY_TRUE_PEAK_AVX2)
        if (kernel == Kernel::avx2)
            interpolated = interpolatedPeakAvx2 (folded, lin, m, done);
#endif
#if defined(FAMILY_TRUE_PEAK_X86)
        if (kernel == Kernel::sse)
            interpolated = interpolatedPeakSse (folded, lin, m, done);
#endif
        interpolated = largerOf (interpolatedPeakPortable (coef, lin, done, m), interpolated);

#if defined(FAMILY_TRUE_PEAK_X86)
        const float plain = kernel == Kernel::portable ? samplePeakPortable (lin, m) : samplePeakSse (lin, m);
#else
        const float plain = samplePeakPortable (lin, m);
#endif
        peak = largerOf (largerOf (interpolated, plain), peak);

        // The newest 31 samples become the history of the next stretch.
        std::memmove (lin, lin + m, sizeof (float) * (size_t) past);
    }

    // The ring ends as step() would leave it: the newest 32 samples in place, pos on the newest.
    for (int i = std::max (0, n - 32); i < n; ++i)
        hist[(pos + 1 + i) & 31] = x[i];
    pos = (pos + (n & 31)) & 31;
    return peak;
}
} // namespace family
