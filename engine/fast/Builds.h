#pragma once

#include "engine/Detector.h"
#include "engine/PitchFinder.h"
#include "engine/Lanes.h"
#include "engine/ShapingGains.h"
#include "engine/Stretch.h"
#include "family/InstructionSet.h"

// The builds of the engine's fast loops: the same sources (BuildEntries.h) compiled once for the
// baseline instruction set (BuildBaseline.cpp) and once for AVX2 (BuildAvx2.cpp, x86-64 only), each
// in a namespace of its own. An engine takes its build when it is prepared and runs the whole
// block in it (runBlock); nothing on the way down asks again. The AVX2 objects keep every function
// but these entry points to themselves (cmake/own-code.sh), so no copy of a shared inline function
// made for AVX2 can be what the baseline build calls.

namespace thrack
{
struct ChannelPath;
struct Engine;

#define THRACK_BUILD_ENTRY_POINTS                                                                                                  \
    /* One block of the engine (ch1 == nullptr for mono). */                                                                      \
    void runBlock (Engine& e, float* ch0, float* ch1, int numSamples) noexcept;                                                   \
    /* The pieces tests hold against each other: the channel path's stage loops over one stretch,    */                           \
    /* the gain computer's targets and smoothing, the stretch logarithms and powers.                 */                           \
    void runChannelStretch (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept;                               \
    void computeTargets (StretchValues& st, int n, const ThrackShape& shape, Detector::Running& d) noexcept;                      \
    void smoothGains (const ShapingGains& gains, ShapingGains::Running& running, StretchValues& st, int n,                         \
                      const ThrackShape& shape) noexcept;                                                                         \
    void log10Stretch (const float* in, float* out, int n) noexcept;                                                              \
    void pow10Stretch (const float* in, float* out, int n) noexcept;                                                              \
    /* The pitch finder's correlation (PitchFinder::correlate). */                                                                \
    void correlate (const double* w, double* squares, int n, int m, int lagMin, int lagMax, double e0, double* r) noexcept;

namespace baseline
{
THRACK_BUILD_ENTRY_POINTS
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(FAMILY_BASELINE_ONLY)
 #define THRACK_HAS_AVX2_BUILD 1
namespace avx2
{
THRACK_BUILD_ENTRY_POINTS
}
#endif
#undef THRACK_BUILD_ENTRY_POINTS

// A build's entry points, for choosing one at run time: what an engine keeps from prepare, and
// what tests and measurements take to hold the builds against each other.
struct BuildEntries
{
    void (*runBlock) (Engine&, float*, float*, int) noexcept;
    void (*runChannelStretch) (ChannelPath&, FloatPair*, const StretchValues&, int) noexcept;
    void (*computeTargets) (StretchValues&, int, const ThrackShape&, Detector::Running&) noexcept;
    void (*smoothGains) (const ShapingGains&, ShapingGains::Running&, StretchValues&, int, const ThrackShape&) noexcept;
    void (*log10Stretch) (const float*, float*, int) noexcept;
    void (*pow10Stretch) (const float*, float*, int) noexcept;
    PitchFinder::Correlation correlate;
};

// The entry points of a build; the baseline's for one this target lacks.
const BuildEntries& entriesOf (family::InstructionSet build) noexcept;
} // namespace thrack
