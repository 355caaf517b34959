#include "engine/fast/Builds.h"

namespace thrack
{
const BuildEntries& entriesOf (family::InstructionSet build) noexcept
{
    static constexpr BuildEntries baselineEntries { baseline::runBlock,    baseline::runChannelStretch, baseline::computeTargets,
                                                    baseline::smoothGains, baseline::log10Stretch,      baseline::pow10Stretch,
                                                    baseline::correlate };
#if defined(THRACK_HAS_AVX2_BUILD)
    static constexpr BuildEntries avx2Entries { avx2::runBlock,    avx2::runChannelStretch, avx2::computeTargets,
                                                avx2::smoothGains, avx2::log10Stretch,      avx2::pow10Stretch,
                                                avx2::correlate };
    if (build == family::InstructionSet::avx2)
        return avx2Entries;
#endif
    (void) build;
    return baselineEntries;
}
} // namespace thrack
