#include "engine/fast/ChannelPath.h"

#include "engine/fast/Builds.h"

namespace thrack
{
void ChannelPath::run (FloatPair* y, const StretchValues& st, int n, family::InstructionSet build) noexcept
{
    entriesOf (build).runChannelStretch (*this, y, st, n);
}

void runChannelsWithFades (ToneStage& tone, Exciters& exciters, BandSplit& bands, LookAhead& lookAhead, float* ch0, float* ch1, int n,
                           std::uint32_t write, const StretchValues& st) noexcept
{
    float* const ring0 = lookAhead.ring[0].data();
    float* const ring1 = lookAhead.ring[1].data();

    for (int i = 0; i < n; ++i)
    {
        FloatPair y = floatPairOf (lookAhead.exchange (ring0, write, ch0[i]), ch1 != nullptr ? lookAhead.exchange (ring1, write, ch1[i]) : 0.0f);
        ++write;

        const float amount = st.amount[i], airMix = st.air[i];
        tone.followSwitch (amount);
        y = tone.sample (y, amount, exciters);
        if (tone.fadeLeft > 0)
            --tone.fadeLeft;
        if (airMix > 0.0001f)
            y = exciters.air (y, airMix);
        y = bands.apply (y, st.active[i], st.highGain[i], st.lowGain[i]);
        ch0[i] = y[0];
        if (ch1 != nullptr)
            ch1[i] = y[1];
    }
}
} // namespace thrack
