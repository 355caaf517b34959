#include "family/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "family/TruePeakKernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && ! defined(FAMILY_BASELINE_ONLY)
 #define FAMILY_TRUE_PEAK_AVX2 1 // the AVX2 build of the kernel is there (TruePeakAvx2.cpp)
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
using true_peak::largerOf;
using true_peak::past;
constexpr int stretch = 256;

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

// The same with four independent maxima per register, so the maxima do not wait on each other.
float samplePeakLanes (const float* lin, int m) noexcept
{
    Floats4 a {}, b {};
    int i = 0;
    for (; i + 4 <= m; i += 4)
    {
        a = laneMax (magnitudeOf (loadLanes<Floats4> (lin + past + i)), a);
        b = laneMax (magnitudeOf (loadLanes<Floats4> (lin + past - 15 + i)), b);
    }
    float peak = largestLane (laneMax (a, b));
    for (; i < m; ++i)
    {
        peak = largerOf (std::abs (lin[past + i]), peak);
        peak = largerOf (std::abs (lin[past - 15 + i]), peak);
    }
    return peak;
}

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
    return Kernel::lanes;
}

bool TruePeak::kernelAvailable (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::portable: return true;
        case Kernel::lanes: return true;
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

    const true_peak::FoldedTaps folded (coef);
    float lin[past + stretch];
    for (int j = 0; j < past; ++j)
        lin[j] = hist[(pos - (past - 1) + j) & 31];

    float peak = 0.0f;
    for (int start = 0; start < n; start += stretch)
    {
        const int m = std::min (stretch, n - start);
        std::memcpy (lin + past, x + start, sizeof (float) * (size_t) m);

        // The folded kernels cover what they can (the AVX2 build sixteen samples per step, then
        // the four-lane kernel eight, so both leave the same samples to the portable one and give
        // the same readings); the portable kernel takes the rest.
        int done = 0;
        float interpolated = 0.0f;
#if defined(FAMILY_TRUE_PEAK_AVX2)
        if (kernel == Kernel::avx2)
            interpolated = true_peak::interpolatedPeakAvx2 (folded, lin, m, done);
#endif
        if (kernel != Kernel::portable)
            interpolated = largerOf (true_peak::interpolatedPeak<Floats4> (folded, lin, done, m, done), interpolated);
        interpolated = largerOf (interpolatedPeakPortable (coef, lin, done, m), interpolated);

        const float plain = kernel == Kernel::portable ? samplePeakPortable (lin, m) : samplePeakLanes (lin, m);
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
