#pragma once

#include <atomic>

// Which build of the vector loops an instance runs: the one for the baseline instruction set of
// the target, or the one for AVX2 (x86-64 only). Each build is compiled from the same sources;
// neither uses fused multiply-adds, so both give the same results bit for bit. An instance takes
// its build once, when it is prepared (preparedInstructionSet), and runs every block in it.
// Plain C++; shared by the engine and the I/O stage.

namespace family
{
enum class InstructionSet { baseline, avx2 };

// Whether this processor runs a build.
inline bool processorRuns (InstructionSet set) noexcept
{
    if (set == InstructionSet::baseline)
        return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(FAMILY_BASELINE_ONLY)
    __builtin_cpu_init(); // this may run before the constructors that would otherwise do it
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}

namespace instruction_set_detail
{
// -1: the best this processor runs; otherwise the build asked for (tests and measurements).
inline std::atomic<int> wanted { -1 };
} // namespace instruction_set_detail

// Asks the instances prepared from now on for a build (tests and measurements); one the processor
// lacks falls back to the baseline.
inline void preferInstructionSet (InstructionSet set) noexcept
{
    instruction_set_detail::wanted.store ((int) set, std::memory_order_relaxed);
}

// Back to the best build this processor runs.
inline void preferBestInstructionSet() noexcept { instruction_set_detail::wanted.store (-1, std::memory_order_relaxed); }

// The build an instance takes when it is prepared.
inline InstructionSet preparedInstructionSet() noexcept
{
    const int wanted = instruction_set_detail::wanted.load (std::memory_order_relaxed);
    const InstructionSet set = wanted < 0 ? InstructionSet::avx2 : (InstructionSet) wanted;
    return processorRuns (set) ? set : InstructionSet::baseline;
}
} // namespace family
