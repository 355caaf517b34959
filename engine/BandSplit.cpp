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

    // One sample of the split moves its state by s1' = -a1 s1 + s2 + c1 x, s2' = -a2 s1 + c2 x
    // (c1 = b1 - a1 b0, c2 = b2 - a2 b0): s' = A s + B x. L of them: A^L s plus
    // A^(L - 1 - j) B x[j] for each input, and A^(L - 1 - j) = A^(15 - (16 - L + j)).
    const double a[2][2] = { { -low.a1, 1.0 }, { -low.a2, 0.0 } };
    const double b[2] = { low.b1 - low.a1 * low.b0, low.b2 - low.a2 * low.b0 };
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
