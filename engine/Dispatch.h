#pragma once

#include <atomic>

// Which build of the engine's vector loops runs: the baseline x86-64 instruction set, or AVX2
// where the processor has it (the block loop, BlockRun.h; the channel path's stage loops,
// ChannelLoops.h; the gain computer's stretch work, GainLoops.h; its logarithms and powers,
// FastMathLoops.h). Neither build uses fused multiply-adds, so both
// give the same results bit for bit; the AVX2 one needs fewer instructions (three-operand forms,
// eight floats to a register). Chosen once when the library loads; tests switch with usePath.

namespace thrack
{
enum class Path { baseline, avx2 };

bool pathAvailable (Path path) noexcept;
// Falls back to the baseline where the processor lacks AVX2.
void usePath (Path path) noexcept;

namespace dispatch
{
extern std::atomic<int> inUse;
}

inline bool avx2InUse() noexcept { return dispatch::inUse.load (std::memory_order_relaxed) == (int) Path::avx2; }
} // namespace thrack
