#include "engine/Dispatch.h"

namespace thrack
{
namespace
{
bool avx2InProcessor() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init(); // this may run before the constructors that would otherwise do it
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}
} // namespace

namespace dispatch
{
std::atomic<int> inUse { (int) (avx2InProcessor() ? Path::avx2 : Path::baseline) };
}

bool pathAvailable (Path path) noexcept
{
    return path == Path::baseline || avx2InProcessor();
}

void usePath (Path path) noexcept
{
    dispatch::inUse.store ((int) (pathAvailable (path) ? path : Path::baseline), std::memory_order_relaxed);
}
} // namespace thrack
