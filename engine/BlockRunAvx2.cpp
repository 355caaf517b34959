// One block of the engine built for AVX2 (this file alone is compiled with -mavx2, see
// engine/CMakeLists.txt); Engine::run calls it only where the processor has AVX2.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include "engine/BlockRun.h"

namespace thrack
{
namespace block_loops
{
void runBlockAvx2 (Engine& e, float* ch0, float* ch1, int numSamples) noexcept
{
    if (ch1 != nullptr)
        runBlock<true> (e, ch0, ch1, numSamples);
    else
        runBlock<false> (e, ch0, nullptr, numSamples);
}
} // namespace block_loops
} // namespace thrack
#endif
