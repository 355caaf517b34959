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
    const auto both = [] (const BiquadState (&st)[2]) { return (st[0].s1 + st[0].s2) + (st[1].s1 + st[1].s2); };
    double sum = ((double) detector.envFast + detector.envSlow) + ((double) detector.hitPeak + detector.heldPeak)
                 + ((double) gains.shapeGainHigh + gains.shapeGainLow) + ((double) gains.levelGainHigh + gains.levelGainLow);
    double other = ((double) pitch.lp1 + pitch.lp2) + ((double) pitch.trigFast + pitch.trigSlow)
                   + ((double) pitch.accumulator + detector.window.prefix) + both (split.state);
    if (lastBlock.toneRan)
    {
        const Exciters& x = exciters;
        sum += (both (x.exciteHighPassState) + both (x.exciteBellState)) + both (x.exciteLowPassState);
        other += ((double) x.exciteDcIn[0] + x.exciteDcOut[0]) + ((double) x.exciteDcIn[1] + x.exciteDcOut[1]) + tone.stateSum();
    }
    if (lastBlock.airRan)
    {
        const Exciters& x = exciters;
        sum += (both (x.airShelfState) + both (x.airHighPassState)) + both (x.airLowPassState);
        other += ((double) x.airDcIn[0] + x.airDcOut[0]) + ((double) x.airDcIn[1] + x.airDcOut[1]);
    }
    return std::isfinite (sum + other);
}

void Engine::recoverFromNonFinite() noexcept
{
    // Start again from silence, as after preparation, without touching the pitch found so far.
    reset();
}
} // namespace thrack
