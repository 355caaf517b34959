#include "engine/BandSplit.h"

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace thrack
{
void BandSplit::prepare (double fs) noexcept
{
    low = designLowPass (150.0, 1.41421356, fs);
    lowTerms = pairedTermsOf (low);

    // One sample of the split moves its state by s1' = -a1 s1 + s2 + c1 x, s2' = -a2 s1 + c2 x
    // (c1, c2: SectionTerms): s' = A s + B x. L of them: A^L s plus
    // A^(L - 1 - j) B x[j] for each input, and A^(L - 1 - j) = A^(15 - (16 - L + j)).
    const SectionTerms t = termsOf (low);
    const double a[2][2] = { { -t.a1, 1.0 }, { -t.a2, 0.0 } };
    const double b[2] = { t.c1, t.c2 };
    double power[2][2] = { { 1.0, 0.0 }, { 0.0, 1.0 } }; // A^L
    for (int length = 0; length <= 16; ++length)
    {
        std::memcpy (jump[length], power, sizeof power);
        if (length < 16)
            for (int r = 0; r < 2; ++r)
                jumpInput[15 - length][r] = power[r][0] * b[0] + power[r][1] * b[1];
        double next[2][2];
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                next[r][c] = a[r][0] * power[0][c] + a[r][1] * power[1][c];
        std::memcpy (power, next, sizeof power);
    }
}
} // namespace thrack
