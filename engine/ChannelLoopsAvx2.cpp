// The stage loops of the channel path built for AVX2 (this file alone is compiled with -mavx2, see
// engine/CMakeLists.txt); ChannelPath::run calls them only where the processor has AVX2.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include "engine/ChannelLoopsWide.h"

namespace thrack
{
namespace channel_loops
{
void runStretchAvx2 (ChannelPath& p, FloatPair* y, const StretchValues& st, int n) noexcept
{
    if (n < wide::minimumStretch)
        runStretch (p, y, st, n);
    else
        wide::runStretchWide (p, y, st, n);
}
} // namespace channel_loops
} // namespace thrack
#endif
