#pragma once

#include <algorithm>
#include <cstring>

// Block copies into and out of a power-of-two ring of floats, in at most a few contiguous pieces
// instead of one masked index per sample.

namespace family
{
// Writes count samples of src into the ring (size a power of two) from position pos on.
inline void writeRing (float* ring, int size, int pos, const float* src, int count) noexcept
{
    for (int done = 0; done < count;)
    {
        const int at = (pos + done) & (size - 1);
        const int piece = std::min (count - done, size - at);
        std::memcpy (ring + at, src + done, sizeof (float) * (size_t) piece);
        done += piece;
    }
}

// Reads count samples of the ring from position pos on into dst.
inline void readRing (const float* ring, int size, int pos, float* dst, int count) noexcept
{
    for (int done = 0; done < count;)
    {
        const int at = (pos + done) & (size - 1);
        const int piece = std::min (count - done, size - at);
        std::memcpy (dst + done, ring + at, sizeof (float) * (size_t) piece);
        done += piece;
    }
}
} // namespace family
