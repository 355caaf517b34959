// Runs the I/O stage's loops alone, with no framework, in the baseline build: the K-weighting's
// stereo loop (WeighingLoop.h), the meter tap's statistics (MeterLoop.h), the gain ramps
// (GainLoop.h) and the true-peak estimator (TruePeak.h), over a drum loop in blocks of many
// lengths, and writes every result. For holding a build for another processor (aarch64, under
// qemu-user) against the x86-64 one, bit for bit (scripts/compile-aarch64.sh).
//   family_render IN OUT   IN: the test material of engine_render --write-input

#include "family/GainLoop.h"
#include "family/MeterLoop.h"
#include "family/TruePeak.h"
#include "family/WeighingLoop.h"

#include <cstdio>
#include <vector>

namespace
{
constexpr int inputLength = 48000 * 2;

// The K-weighting's sections at 48 kHz, as decimal literals (the same doubles everywhere; the
// design's trigonometry is the C library's and not what this holds).
family::weighing::Sections sections()
{
    using family::weighing::setLanes;
    const double sb0 = 1.53512485958697, sb1 = -2.69169618940638, sb2 = 1.19839281085285;
    const double sa1 = -1.69065929318241, sa2 = 0.73248077421585;
    const double hb0 = 1.0, hb1 = -2.0, hb2 = 1.0, ha1 = -1.99004745483398, ha2 = 0.99007225036621;
    family::weighing::Sections c {};
    setLanes (c.b0, sb0, hb0);
    setLanes (c.a1, sa1, ha1);
    setLanes (c.a2, sa2, ha2);
    setLanes (c.c1, sb1 - sa1 * sb0, hb1 - ha1 * hb0);
    setLanes (c.c2, sb2 - sa2 * sb0, hb2 - ha2 * hb0);
    return c;
}

template <typename T>
void put (std::vector<unsigned char>& out, T v)
{
    const auto* p = reinterpret_cast<const unsigned char*> (&v);
    out.insert (out.end(), p, p + sizeof v);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: family_render IN OUT\n");
        return 2;
    }
    std::vector<float> input (2 * (size_t) inputLength);
    if (std::FILE* f = std::fopen (argv[1], "rb"))
    {
        const bool ok = std::fread (input.data(), sizeof (float), input.size(), f) == input.size();
        std::fclose (f);
        if (! ok)
            return 1;
    }
    else
        return 1;
    // Quieter and louder stretches of the loop, so the states decay to where they are set to zero
    // and the meters see samples beyond full scale.
    for (int i = 0; i < inputLength; ++i)
    {
        const float scale = (i / 6000) % 3 == 0 ? 1.0e-12f : ((i / 6000) % 3 == 1 ? 1.0f : 1.7f);
        input[(size_t) i] *= scale;
        input[(size_t) inputLength + (size_t) i] *= scale;
    }

    const auto c = sections();
    std::vector<unsigned char> out;
    std::vector<double> squares (2 * 1024);
    std::vector<float> left (1024), right (1024), gains (64);
    double states[2][4] = {};
    family::TruePeak truePeak[2];
    const int lengths[] = { 1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 64, 100, 511, 1024 };
    float gain = 1.0f;
    int next = 0;
    for (int start = 0; start < inputLength;)
    {
        const int n = std::min (lengths[next++ % (int) (sizeof lengths / sizeof lengths[0])], inputLength - start);
        const float* x0 = input.data() + start;
        const float* x1 = input.data() + inputLength + start;

        put (out, family::weighing::stereoLoop (x0, x1, n, c, states, squares.data()));
        for (const auto& state : states)
            for (double lane : state)
                put (out, lane);

        float loudest[2], sums[2];
        family::meter_loop::stereoStats (x0, x1, n, loudest, sums);
        for (int ch = 0; ch < 2; ++ch)
        {
            put (out, loudest[ch]);
            put (out, sums[ch]);
            put (out, truePeak[ch].blockPeak (ch == 0 ? x0 : x1, n, family::TruePeak::Kernel::lanes));
        }

        // A ramp of gains and a steady gain over copies of the block.
        std::copy (x0, x0 + n, left.begin());
        std::copy (x1, x1 + n, right.begin());
        const float increment = (0.5f - gain) / (float) n;
        for (int at = 0; at < n; at += 64)
        {
            const int m = std::min (64, n - at);
            gain = family::gain_loop::fillRamp (gains.data(), m, gain, increment);
            family::gain_loop::scaleBy (left.data() + at, gains.data(), m);
        }
        family::gain_loop::scale (right.data(), 0.7f, n);
        gain = gain < 0.6f ? 1.3f : gain;
        for (int i = 0; i < n; ++i)
        {
            put (out, left[(size_t) i]);
            put (out, right[(size_t) i]);
        }
        start += n;
    }

    std::FILE* f = std::fopen (argv[2], "wb");
    if (f == nullptr)
        return 1;
    const bool ok = std::fwrite (out.data(), 1, out.size(), f) == out.size();
    return std::fclose (f) == 0 && ok ? 0 : 1;
}
