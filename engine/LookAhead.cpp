#include "engine/LookAhead.h"

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
void LookAhead::prepare (double fs)
{
    const long d = std::lround (fs * 0.0025);
    length = d > 0 ? (int) d : 0;
    capacity = nextPowerOfTwo (length + 2);
    mask = (std::uint32_t) capacity - 1u;
    for (auto& r : ring)
        r.assign ((size_t) capacity, 0.0f);
    write = 0;
}

void LookAhead::clear() noexcept
{
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    write = 0;
}
} // namespace thrack
