#include "engine/Engine.h"

#include <cmath>

// Recovery from a non-finite input: checked once per block, and when anything in the signal state
// is no longer a number, the engine starts again from silence.

namespace thrack
{
bool Engine::signalStateIsFinite() const noexcept
{
    // Sums: a NaN or an infinity anywhere makes them non-finite. Several of them side by side, so
    // that the additions overlap instead of waiting for each other. The stages the last block did
    // not run (lastBlock) hold the states the check after the block before found finite, or those
    // of a reset.
    const auto both = [] (const PairedState& st) {
        const auto v = st.s1 + st.s2;
        return v[0] + v[1];
    };
    double sum = ((double) detector.envFast + detector.envSlow) + ((double) detector.hitPeak + detector.heldPeak)
                 + ((double) gains.shapeGainHigh + gains.shapeGainLow) + ((double) gains.levelGainHigh + gains.levelGainLow);
    double other = ((double) pitch.lp1 + pitch.lp2) + ((double) pitch.trigFast + pitch.trigSlow)
                   + ((double) pitch.accumulator + detector.window.prefix) + both (split.state);
    if (lastBlock.toneRan)
    {
        const ExciterSections<PairedState>& x = exciters.states;
        sum += (both (x.exciteHighPass) + both (x.exciteBell)) + both (x.exciteLowPass);
        const Exciters& d = exciters;
        other += ((double) d.exciteDcIn[0] + d.exciteDcOut[0]) + ((double) d.exciteDcIn[1] + d.exciteDcOut[1]) + tone.stateSum();
    }
    if (lastBlock.airRan)
    {
        const ExciterSections<PairedState>& x = exciters.states;
        sum += (both (x.airShelf) + both (x.airHighPass)) + both (x.airLowPass);
        const Exciters& d = exciters;
        other += ((double) d.airDcIn[0] + d.airDcOut[0]) + ((double) d.airDcIn[1] + d.airDcOut[1]);
    }
    return std::isfinite (sum + other);
}

void Engine::recoverFromNonFinite() noexcept
{
    // Start again from silence, as after preparation, without touching the pitch found so far.
    reset();
}
} // namespace thrack
