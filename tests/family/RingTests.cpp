#include "family/Ring.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace
{
// The position a ring of `size` samples holds `pos` at, counted the slow way.
int slowIndex (long long pos, int size)
{
    const long long at = pos % size;
    return (int) (at < 0 ? at + size : at);
}
} // namespace

TEST (Ring, PositionsWrapAsTheRemainderWouldWithinAndBeyondOneLength)
{
    for (int size : { 1, 2, 7, 13, 4096 })
    {
        for (long long pos = -3LL * size - 2; pos <= 3LL * size + 2; ++pos)
            ASSERT_EQ (family::ringIndex ((int) pos, size), slowIndex (pos, size)) << "size " << size << ", pos " << pos;
        for (long long pos : { (long long) INT_MIN, (long long) INT_MIN + 1, (long long) INT_MAX, (long long) INT_MAX - 1 })
            ASSERT_EQ (family::ringIndex ((int) pos, size), slowIndex (pos, size)) << "size " << size << ", pos " << pos;
    }
}

TEST (Ring, BlockCopiesOfEveryShortAndLongLengthLandWhereSampleBySampleCopiesWould)
{
    constexpr int size = 13;
    for (int count = 0; count <= 2 * size + 3; ++count)
        for (int pos = -size; pos < 2 * size; ++pos)
        {
            std::vector<float> src ((size_t) count), ring (size, -1.0f), expected (size, -1.0f);
            for (int i = 0; i < count; ++i)
                src[(size_t) i] = (float) (i + 1);
            family::writeRing (ring.data(), size, pos, src.data(), count);
            for (int i = 0; i < count; ++i)
                expected[(size_t) slowIndex ((long long) pos + i, size)] = src[(size_t) i];
            ASSERT_EQ (ring, expected) << "count " << count << ", pos " << pos;

            std::vector<float> read ((size_t) count + 2, -2.0f), readExpected ((size_t) count + 2, -2.0f);
            family::readRing (ring.data(), size, pos, read.data(), count);
            for (int i = 0; i < count; ++i)
                readExpected[(size_t) i] = ring[(size_t) slowIndex ((long long) pos + i, size)];
            ASSERT_EQ (read, readExpected) << "count " << count << ", pos " << pos; // nothing past the end
        }

    // The copy itself, at every length around its short forms, leaves what follows alone.
    for (int count = 0; count <= 20; ++count)
    {
        std::vector<float> src ((size_t) count), dst ((size_t) count + 4, 0.5f);
        for (int i = 0; i < count; ++i)
            src[(size_t) i] = (float) (i + 1);
        family::copyFloats (dst.data(), src.data(), count);
        for (int i = 0; i < count + 4; ++i)
            ASSERT_EQ (dst[(size_t) i], i < count ? (float) (i + 1) : 0.5f) << "count " << count << ", at " << i;
    }
}
