#pragma once

#include "engine/Lanes.h"

#include <cstdint>
#include <vector>

namespace thrack
{
// The largest |x| of the last `length` samples. The stream is cut into consecutive runs of
// `length` samples; the window then always covers the start of the current run, whose running
// maximum is `prefix`, and the end of the previous run, whose maxima from every position to its
// end are kept in `suffix` (computed once when a run completes). The peak is the larger of the
// two: exactly the window's maximum, with no data-dependent branch per sample. `values` holds the
// |x| of the current run (`capacity` entries, the smallest power of two above length + 1);
// `clock` counts samples freely and may wrap.
struct PeakWindow
{
    int length = 1;
    int capacity = 0;
    std::vector<float> values;
    std::vector<float> suffix; // length + 1 entries, the last one 0
    float prefix = 0.0f;
    int fill = 0; // samples of the current run so far
    std::uint32_t clock = 0;

    // Sizes and zeroes the buffers for fs (16 ms) and empties the window.
    void prepare (double fs);
    // Empties the window; with `wipe` the buffers are zeroed as well.
    void clear (bool wipe) noexcept;

    // What the sample loop keeps in registers for a block.
    struct Running
    {
        float* values;
        float* suffix;
        int length;
        float prefix;
        int fill;
        std::uint32_t clock;
    };
    Running running() noexcept { return { values.data(), suffix.data(), length, prefix, fill, clock }; }
    void keep (const Running& r) noexcept
    {
        prefix = r.prefix;
        fill = r.fill;
        clock = r.clock;
    }

    // Takes a = |x| of the next sample and returns the window peak, this sample included.
    static float push (Running& r, float a) noexcept
    {
        ++r.clock;
        const float peak = pushWithinRun (r, a);
        if (r.fill == r.length)
            completeRun (r);
        return peak;
    }

    // The same for a caller that counts the clock itself and completes the run when fill reaches
    // length (so that its sample loop need not test for it).
    static float pushWithinRun (Running& r, float a) noexcept
    {
        r.values[r.fill] = a;
        r.prefix = a > r.prefix ? a : r.prefix;
        ++r.fill;
        const float tailOfPrevious = r.suffix[r.fill];
        return r.prefix > tailOfPrevious ? r.prefix : tailOfPrevious;
    }

    // The run is complete: it becomes the previous run for the next `length` samples. suffix[i]
    // is the largest of values[i..length-1] and 0 (a NaN is passed over, as the comparison of
    // the sample step does). A maximum rounds nothing, so a register of positions at a time (F:
    // four or eight floats) gives the same values: each group (from the end) takes its own
    // maxima from every position to its end, then the maximum of everything after it.
    template <typename F = Floats4>
    static void completeRun (Running& r) noexcept
    {
        constexpr int width = (int) (sizeof (F) / sizeof (float));
        int i = r.length;
        const F zero = {};
        F after = zero;
        for (; i >= width; i -= width)
        {
            // laneMax (a, b) is a > b ? a : b, the comparison of the scalar form: a NaN becomes 0
            // first, so that none reaches the second operand of the maxima after it.
            F v = groupSuffixMax (laneMax (loadLanes<F> (r.values + i - width), zero));
            v = laneMax (v, after);
            storeLanes (r.suffix + i - width, v);
            after = splat<F> (v[0]);
        }
        float m = after[0];
        while (--i >= 0)
        {
            m = r.values[i] > m ? r.values[i] : m;
            r.suffix[i] = m;
        }
        r.prefix = 0.0f;
        r.fill = 0;
    }

    // Each lane the largest of itself and the lanes above it: it takes the lanes above shifted
    // down by one and by two (zeros coming in), in each half of four; with eight, the lower half
    // then takes the top of the upper one.
    template <typename F>
    static F groupSuffixMax (F v) noexcept
    {
        const F zero = {};
        if constexpr (sizeof (F) == sizeof (Floats4))
        {
            v = laneMax (v, __builtin_shufflevector (v, zero, 1, 2, 3, 4));
            return laneMax (v, __builtin_shufflevector (v, zero, 2, 3, 4, 5));
        }
        else
        {
            v = laneMax (v, __builtin_shufflevector (v, zero, 1, 2, 3, 8, 5, 6, 7, 8));
            v = laneMax (v, __builtin_shufflevector (v, zero, 2, 3, 8, 8, 6, 7, 8, 8));
            return laneMax (v, __builtin_shufflevector (v, zero, 4, 4, 4, 4, 8, 8, 8, 8));
        }
    }
};
} // namespace thrack
