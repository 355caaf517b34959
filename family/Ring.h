#pragma once

#include <algorithm>
#include <cstring>

// Block copies into and out of a ring of floats, in at most a few contiguous pieces instead of one
// wrapped index per sample.

namespace family
{
// Where position pos (any int, also below 0) falls in a ring of size samples: 0 .. size - 1.
inline int ringIndex (int pos, int size) noexcept
{
    const int at = pos % size;
    return at < 0 ? at + size : at;
}

// Writes count samples of src into the ring from position pos on.
inline void writeRing (float* ring, int size, int pos, const float* src, int count) noexcept
{
    for (int done = 0, at = ringIndex (pos, size); done < count; at = 0)
    {
        const int piece = std::min (count - done, size - at);
        std::memcpy (ring + at, src + done, sizeof (float) * (size_t) piece);
        done += piece;
    }
}

// Reads count samples of the ring from position pos on into dst.
inline void readRing (const float* ring, int size, int pos, float* dst, int count) noexcept
{
    for (int done = 0, at = ringIndex (pos, size); done < count; at = 0)
    {
        const int piece = std::min (count - done, size - at);
        std::memcpy (dst + done, ring + at, sizeof (float) * (size_t) piece);
        done += piece;
    }
}
} // namespace family
