#pragma once

#include <algorithm>
#include <cstring>

// Block copies into and out of a ring of floats, in at most a few contiguous pieces instead of one
// wrapped index per sample.

namespace family
{
// Where position pos (any int, also below 0) falls in a ring of size samples: 0 .. size - 1.
// The positions the rings use lie within one ring's length of it (a write position plus a block,
// or minus a delay): those wrap with one addition or subtraction, the rest take the division.
inline int ringIndex (int pos, int size) noexcept
{
    if (pos >= 0 && pos < size)
        return pos;
    if (pos < 0 && pos >= -size)
        return pos + size;
    if (pos >= size && pos - size < size)
        return pos - size;
    const int at = pos % size;
    return at < 0 ? at + size : at;
}

// count floats from src to dst (not overlapping): the few samples of a short block copied here,
// where a call to memcpy would cost more than the copy; longer runs by memcpy.
// (Two copies of a fixed length, from the start and up to the end, which meet or overlap in the
// middle: a few moves, with no loop nor call.)
inline void copyFloats (float* dst, const float* src, int count) noexcept
{
    if (count >= 4 && count <= 8)
    {
        std::memcpy (dst, src, 4 * sizeof (float));
        std::memcpy (dst + count - 4, src + count - 4, 4 * sizeof (float));
    }
    else if (count >= 2 && count < 4)
    {
        std::memcpy (dst, src, 2 * sizeof (float));
        std::memcpy (dst + count - 2, src + count - 2, 2 * sizeof (float));
    }
    else if (count == 1)
        *dst = *src;
    else if (count > 8)
        std::memcpy (dst, src, sizeof (float) * (size_t) count);
}

// Writes count samples of src into the ring from position pos on.
inline void writeRing (float* ring, int size, int pos, const float* src, int count) noexcept
{
    for (int done = 0, at = ringIndex (pos, size); done < count; at = 0)
    {
        const int piece = std::min (count - done, size - at);
        copyFloats (ring + at, src + done, piece);
        done += piece;
    }
}

// Reads count samples of the ring from position pos on into dst.
inline void readRing (const float* ring, int size, int pos, float* dst, int count) noexcept
{
    for (int done = 0, at = ringIndex (pos, size); done < count; at = 0)
    {
        const int piece = std::min (count - done, size - at);
        copyFloats (dst + done, ring + at, piece);
        done += piece;
    }
}
} // namespace family
