#include "engine/PeakWindow.h"

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>

namespace thrack
{
void PeakWindow::prepare (double fs)
{
    const long w = std::lround (fs * 0.016);
    length = w < 2 ? 1 : (int) w;
    capacity = nextPowerOfTwo (length + 2);
    values.assign ((size_t) capacity, 0.0f);
    suffix.assign ((size_t) length + 1, 0.0f);
    clear (false);
}

void PeakWindow::clear (bool wipe) noexcept
{
    if (wipe)
    {
        std::fill (values.begin(), values.end(), 0.0f);
        std::fill (suffix.begin(), suffix.end(), 0.0f);
    }
    clock = 0;
    prefix = 0.0f;
    fill = 0;
}
} // namespace thrack
