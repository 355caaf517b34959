#include "engine/Engine.h"

#include <cmath>

// Recovery from a non-finite input: checked once per block, and when anything in the signal state
// is no longer a number, the engine starts again from silence.

namespace thrack
{
bool Engine::signalStateIsFinite() const noexcept
{
    // Sums: a NaN or an infinity anywhere makes them non-finite. The stages the last block did not
    // run (lastBlock) hold the states the check after the block before found finite, or those of
    // a reset.
    double sum = (double) detector.envFast + detector.envSlow + detector.hitPeak + detector.heldPeak + detector.window.prefix
                 + gains.shapeGainHigh + gains.shapeGainLow + gains.levelGainHigh + gains.levelGainLow + pitch.lp1 + pitch.lp2
                 + pitch.trigFast + pitch.trigSlow + pitch.accumulator;
    for (int c = 0; c < 2; ++c)
    {
        const ExciterSections<PairedState>& x = exciters.states;
        sum += split.state.s1[c] + split.state.s2[c];
        if (lastBlock.toneRan)
        {
            for (const PairedState* st : { &x.exciteHighPass, &x.exciteBell, &x.exciteLowPass })
                sum += st->s1[c] + st->s2[c];
            sum += (double) exciters.exciteDcIn[c] + exciters.exciteDcOut[c];
        }
        if (lastBlock.airRan)
        {
            for (const PairedState* st : { &x.airShelf, &x.airHighPass, &x.airLowPass })
                sum += st->s1[c] + st->s2[c];
            sum += (double) exciters.airDcIn[c] + exciters.airDcOut[c];
        }
    }
    if (lastBlock.toneRan)
        sum += tone.stateSum();
    return std::isfinite (sum);
}

void Engine::recoverFromNonFinite() noexcept
{
    // Start again from silence, as after preparation, without touching the pitch found so far.
    reset();
}
} // namespace thrack
