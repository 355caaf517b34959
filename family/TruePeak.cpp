#include "family/TruePeak.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
 #include <immintrin.h>
 #define FAMILY_TRUE_PEAK_X86 1
 #if defined(__GNUC__) || defined(__clang__)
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
float samplePeak (const float* lin, int m) noexcept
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

// Phases 0 to 2 of samples [0, m), eight samples at a time with SSE; `done` receives the number
// of samples covered, the rest is left to the portable kernel.
float interpolatedPeakSse (const float* coef, const float* lin, int m, int& done) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 <= m; i += 8)
    {
        const float* h = lin + past + i;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps();
        __m128 b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps(), b2 = _mm_setzero_ps();
        for (int k = 0; k < 32; ++k)
        {
            const __m128 xa = _mm_loadu_ps (h - k);
            const __m128 xb = _mm_loadu_ps (h - k + 4);
            const __m128 c0 = _mm_set1_ps (coef[4 * k]);
            const __m128 c1 = _mm_set1_ps (coef[4 * k + 1]);
            const __m128 c2 = _mm_set1_ps (coef[4 * k + 2]);
            a0 = _mm_add_ps (a0, _mm_mul_ps (xa, c0));
            b0 = _mm_add_ps (b0, _mm_mul_ps (xb, c0));
            a1 = _mm_add_ps (a1, _mm_mul_ps (xa, c1));
            b1 = _mm_add_ps (b1, _mm_mul_ps (xb, c1));
            a2 = _mm_add_ps (a2, _mm_mul_ps (xa, c2));
            b2 = _mm_add_ps (b2, _mm_mul_ps (xb, c2));
        }
        // max (new, peak) keeps peak where the new value is NaN.
        peak = _mm_max_ps (_mm_and_ps (a0, magnitude), peak);
        peak = _mm_max_ps (_mm_and_ps (b0, magnitude), peak);
        peak = _mm_max_ps (_mm_and_ps (a1, magnitude), peak);
        peak = _mm_max_ps (_mm_and_ps (b1, magnitude), peak);
        peak = _mm_max_ps (_mm_and_ps (a2, magnitude), peak);
        peak = _mm_max_ps (_mm_and_ps (b2, magnitude), peak);
    }
    done = i;
    return largestLane (peak);
}
#endif

#if defined(FAMILY_TRUE_PEAK_AVX2)
// Phases 0 to 2 of samples [0, m), sixteen samples at a time with AVX2 and FMA. Even and odd taps
// go to separate sums, so that twelve independent chains keep both FMA units busy.
__attribute__ ((target ("avx2,fma"))) float interpolatedPeakAvx2 (const float* coef, const float* lin, int m, int& done) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 peak = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= m; i += 16)
    {
        const float* h = lin + past + i;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps();
        __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps();
        __m256 a0o = _mm256_setzero_ps(), a1o = _mm256_setzero_ps(), a2o = _mm256_setzero_ps();
        __m256 b0o = _mm256_setzero_ps(), b1o = _mm256_setzero_ps(), b2o = _mm256_setzero_ps();
        for (int k = 0; k < 32; k += 2)
        {
            {
                const __m256 xa = _mm256_loadu_ps (h - k);
                const __m256 xb = _mm256_loadu_ps (h - k + 8);
                const __m256 c0 = _mm256_broadcast_ss (coef + 4 * k);
                const __m256 c1 = _mm256_broadcast_ss (coef + 4 * k + 1);
                const __m256 c2 = _mm256_broadcast_ss (coef + 4 * k + 2);
                a0 = _mm256_fmadd_ps (xa, c0, a0);
                b0 = _mm256_fmadd_ps (xb, c0, b0);
                a1 = _mm256_fmadd_ps (xa, c1, a1);
                b1 = _mm256_fmadd_ps (xb, c1, b1);
                a2 = _mm256_fmadd_ps (xa, c2, a2);
                b2 = _mm256_fmadd_ps (xb, c2, b2);
            }
            {
                const __m256 xa = _mm256_loadu_ps (h - k - 1);
                const __m256 xb = _mm256_loadu_ps (h - k + 7);
                const __m256 c0 = _mm256_broadcast_ss (coef + 4 * k + 4);
                const __m256 c1 = _mm256_broadcast_ss (coef + 4 * k + 5);
                const __m256 c2 = _mm256_broadcast_ss (coef + 4 * k + 6);
                a0o = _mm256_fmadd_ps (xa, c0, a0o);
                b0o = _mm256_fmadd_ps (xb, c0, b0o);
                a1o = _mm256_fmadd_ps (xa, c1, a1o);
                b1o = _mm256_fmadd_ps (xb, c1, b1o);
                a2o = _mm256_fmadd_ps (xa, c2, a2o);
                b2o = _mm256_fmadd_ps (xb, c2, b2o);
            }
        }
        peak = _mm256_max_ps (_mm256_and_ps (_mm256_add_ps (a0, a0o), magnitude), peak);
        peak = _mm256_max_ps (_mm256_and_ps (_mm256_add_ps (b0, b0o), magnitude), peak);
        peak = _mm256_max_ps (_mm256_and_ps (_mm256_add_ps (a1, a1o), magnitude), peak);
        peak = _mm256_max_ps (_mm256_and_ps (_mm256_add_ps (b1, b1o), magnitude), peak);
        peak = _mm256_max_ps (_mm256_and_ps (_mm256_add_ps (a2, a2o), magnitude), peak);
        peak = _mm256_max_ps (_mm256_and_ps (_mm256_add_ps (b2, b2o), magnitude), peak);
    }
    done = i;
    const __m128 half = _mm_max_ps (_mm256_castps256_ps128 (peak), _mm256_extractf128_ps (peak, 1));
    float lanes[4];
    _mm_storeu_ps (lanes, half);
    return largerOf (largerOf (lanes[0], lanes[1]), largerOf (lanes[2], lanes[3]));
}
#endif

TruePeak::Kernel detectKernel() noexcept
{
#if defined(FAMILY_TRUE_PEAK_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return TruePeak::Kernel::avx2;
#endif
#if defined(FAMILY_TRUE_PEAK_X86)
    return TruePeak::Kernel::sse;
#else
    return TruePeak::Kernel::portable;
#endif
}

// Decided once when the library loads, never on the audio thread.
const TruePeak::Kernel detectedKernel = detectKernel();
} // namespace

bool TruePeak::kernelAvailable (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::portable: return true;
#if defined(FAMILY_TRUE_PEAK_X86)
        case Kernel::sse: return true;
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
            interpolated = interpolatedPeakAvx2 (coef, lin, m, done);
#endif
#if defined(FAMILY_TRUE_PEAK_X86)
        if (kernel == Kernel::sse)
            interpolated = interpolatedPeakSse (coef, lin, m, done);
#endif
        interpolated = largerOf (interpolatedPeakPortable (coef, lin, done, m), interpolated);

        peak = largerOf (largerOf (interpolated, samplePeak (lin, m)), peak);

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
