#include "family/TruePeak.h"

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
} // namespace family
