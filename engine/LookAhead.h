#pragma once

#include <cstdint>
#include <vector>

// The look-ahead delay that lets the gains move before the audio they act on arrives: the audio
// runs 2.5 ms behind the detector.

namespace thrack
{
// Look-ahead delay of D = lround(fs * 0.0025) samples, one ring per channel.
struct LookAhead
{
    int length = 0;
    int capacity = 0;
    std::uint32_t mask = 0;
    std::vector<float> ring[2];
    std::uint32_t write = 0;

    void prepare (double fs);
    // Rings to silence, write position to 0.
    void clear() noexcept;

    // Stores x into `r` at position `at` and returns the sample written D samples earlier.
    float exchange (float* r, std::uint32_t at, float x) const noexcept
    {
        r[at & mask] = x;
        return r[(at - (std::uint32_t) length) & mask];
    }
};
} // namespace thrack
