#include "engine/fast/ChannelPath.h"

#include "engine/fast/Builds.h"


namespace thrack
{
void ChannelPath::setSmile (const Smile& s) noexcept
{
    lowCut1 = PairedBiquad (s.lowCut1);
    lowCut2 = PairedBiquad (s.lowCut2);
    pitchBell = PairedBiquad (s.pitchBell);
    dipBell = PairedBiquad (s.dipBell);
    top = PairedBiquad (s.top);
    lowCutOn = s.lowCutOn;
    topOn = s.topOn;
    wideSectionsReady = false;
}

void ChannelPath::prepareTone() noexcept
{
    if (toneReady)
        return;
    setSmile (tone.smile);
    const ToneState* t = tone.states;
    lowCut1State = PairedState (t[0].lowCut1, t[1].lowCut1);
    lowCut2State = PairedState (t[0].lowCut2, t[1].lowCut2);
    pitchBellState = PairedState (t[0].pitchBell, t[1].pitchBell);
    dipBellState = PairedState (t[0].dipBell, t[1].dipBell);
    topState = PairedState (t[0].top, t[1].top);
    toneReady = true;
}

void ChannelPath::prepareHarmonics() noexcept
{
    if (harmonicsReady)
        return;
    const Exciters& x = exciters;
    exciteHighPass = PairedBiquad (x.exciteHighPass);
    exciteBell = PairedBiquad (x.exciteBell);
    exciteLowPass = PairedBiquad (x.exciteLowPass);
    exciteHighPassState = PairedState (x.exciteHighPassState[0], x.exciteHighPassState[1]);
    exciteBellState = PairedState (x.exciteBellState[0], x.exciteBellState[1]);
    exciteLowPassState = PairedState (x.exciteLowPassState[0], x.exciteLowPassState[1]);
    exciteDcIn = floatPairOf (x.exciteDcIn[0], x.exciteDcIn[1]);
    exciteDcOut = floatPairOf (x.exciteDcOut[0], x.exciteDcOut[1]);
    harmonicsReady = true;
    wideSectionsReady = false;
}

void ChannelPath::prepareAir() noexcept
{
    if (airReady)
        return;
    const Exciters& x = exciters;
    airShelf = PairedBiquad (x.airShelf);
    airHighPass = PairedBiquad (x.airHighPass);
    airLowPass = PairedBiquad (x.airLowPass);
    airShelfState = PairedState (x.airShelfState[0], x.airShelfState[1]);
    airHighPassState = PairedState (x.airHighPassState[0], x.airHighPassState[1]);
    airLowPassState = PairedState (x.airLowPassState[0], x.airLowPassState[1]);
    airDcIn = floatPairOf (x.airDcIn[0], x.airDcIn[1]);
    airDcOut = floatPairOf (x.airDcOut[0], x.airDcOut[1]);
    airReady = true;
    wideSectionsReady = false;
}

void ChannelPath::releaseTone() noexcept
{
    if (! toneReady)
        return;
    ToneState* t = tone.states;
    lowCut1State.storeTo (t[0].lowCut1, t[1].lowCut1, stereo);
    lowCut2State.storeTo (t[0].lowCut2, t[1].lowCut2, stereo);
    pitchBellState.storeTo (t[0].pitchBell, t[1].pitchBell, stereo);
    dipBellState.storeTo (t[0].dipBell, t[1].dipBell, stereo);
    topState.storeTo (t[0].top, t[1].top, stereo);
    toneReady = false;
}

void ChannelPath::release() noexcept
{
    splitState.storeTo (bands.state[0], bands.state[1], stereo);
    releaseTone();
    Exciters& x = exciters;
    const int lanes = stereo ? 2 : 1;
    if (harmonicsReady)
    {
        exciteHighPassState.storeTo (x.exciteHighPassState[0], x.exciteHighPassState[1], stereo);
        exciteBellState.storeTo (x.exciteBellState[0], x.exciteBellState[1], stereo);
        exciteLowPassState.storeTo (x.exciteLowPassState[0], x.exciteLowPassState[1], stereo);
        for (int c = 0; c < lanes; ++c)
        {
            x.exciteDcIn[c] = exciteDcIn[c];
            x.exciteDcOut[c] = exciteDcOut[c];
        }
        harmonicsReady = false;
    }
    if (airReady)
    {
        airShelfState.storeTo (x.airShelfState[0], x.airShelfState[1], stereo);
        airHighPassState.storeTo (x.airHighPassState[0], x.airHighPassState[1], stereo);
        airLowPassState.storeTo (x.airLowPassState[0], x.airLowPassState[1], stereo);
        for (int c = 0; c < lanes; ++c)
        {
            x.airDcIn[c] = airDcIn[c];
            x.airDcOut[c] = airDcOut[c];
        }
        airReady = false;
    }
}

void ChannelPath::prepareFor (const StretchValues& st) noexcept
{
    if (st.anyTone)
    {
        prepareTone();
        prepareHarmonics();
    }
    if (st.anyAir)
        prepareAir();
}

void ChannelPath::run (FloatPair* y, const StretchValues& st, int n, family::InstructionSet build) noexcept
{
    prepareFor (st);
    entriesOf (build).runChannelStretch (*this, y, st, n);
}

template <bool stereo>
void runChannelsOneByOne (ToneStage& tone, Exciters& exciters, BandSplit& bands, LookAhead& lookAhead, float* ch0, float* ch1, int n,
                          std::uint32_t write, const StretchValues& st) noexcept
{
    float* const ring0 = lookAhead.ring[0].data();
    float* const ring1 = lookAhead.ring[1].data();

    for (int i = 0; i < n; ++i)
    {
        float y0 = lookAhead.exchange (ring0, write, ch0[i]);
        float y1 = stereo ? lookAhead.exchange (ring1, write, ch1[i]) : 0.0f;
        ++write;

        // Tone, exciters, band split and gains per channel.
        const float amount = st.amount[i], airMix = st.air[i];
        tone.followSwitch (amount);
        y0 = tone.sample (0, y0, amount, exciters);
        if (stereo)
            y1 = tone.sample (1, y1, amount, exciters);
        if (tone.fadeLeft > 0)
            --tone.fadeLeft;
        if (airMix > 0.0001f)
        {
            y0 = exciters.air (0, y0, airMix);
            if (stereo)
                y1 = exciters.air (1, y1, airMix);
        }

        ch0[i] = BandSplit::apply (bands.low, bands.state[0], y0, st.active[i], st.highGain[i], st.lowGain[i]);
        if (stereo)
            ch1[i] = BandSplit::apply (bands.low, bands.state[1], y1, st.active[i], st.highGain[i], st.lowGain[i]);
    }
}

template void runChannelsOneByOne<true> (ToneStage&, Exciters&, BandSplit&, LookAhead&, float*, float*, int, std::uint32_t,
                                         const StretchValues&) noexcept;
template void runChannelsOneByOne<false> (ToneStage&, Exciters&, BandSplit&, LookAhead&, float*, float*, int, std::uint32_t,
                                          const StretchValues&) noexcept;
} // namespace thrack
