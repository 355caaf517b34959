#pragma once

#include <cmath>

#include "engine/Exciters.h"
#include "engine/ModeTable.h"

// The mode's tone curve on the delayed audio, with its switching: the curve is recomputed as the
// smoothed amount and the tracked pitch move, crossfaded from the previous curve when the voicing
// changes, and faded out to the dry signal or in from it when the amount goes to 0 or comes back.

namespace thrack
{
struct ToneStage
{
    Smile smile; // the current curve (see designPending)
    PairedToneState states; // both channels, channel c in lane c
    float smileAmount = -1.0f, smilePitch = -1.0f; // what `smile` was computed for
    bool smileDirty = true;

    // While the chain is off and no fade runs, nobody hears the curve: a refresh then only notes
    // what it was asked for, and the curve is designed from that when it is next needed (the
    // chain coming back, a refresh that fades). smileFor is a function of its arguments alone, so
    // the coefficients come out as a design at the refresh would have made them. Only while
    // designPending is `smile` older than smileAmount and smilePitch say; curve() brings it up
    // to date.
    struct Design
    {
        int mode = 0;
        float amount = 0.0f, pitch = 0.0f;
        double fs = 44100.0;
    };
    Design pending;
    bool designPending = false;
    void designNow() noexcept
    {
        if (designPending)
        {
            smile = smileFor (pending.mode, pending.amount, pending.pitch, pending.fs);
            designPending = false;
        }
    }
    const Smile& curve() noexcept
    {
        designNow();
        return smile;
    }

    // A mode change crossfades from the previous tone curve, still running on its own states, to
    // the new one over 5 ms: the two curves differ in phase as well as in gain, and a hard switch
    // between them would click.
    Smile fadeSmile;
    PairedToneState fadeTone;
    int fadeLength = 1;
    int fadeLeft = 0;
    bool modeChanged = false;

    // The chain is left out while the smoothed amount is 0 (below 0.0001). Going out it fades to
    // the dry signal, and coming back it starts from rest and fades in from the dry signal, over
    // the same 5 ms: at amount 0 the "Vox 2" low cut is still a 20 Hz high-pass, whose phase shift
    // at low notes would otherwise click when the chain is cut or resumed.
    bool on = false;
    bool fadeToDry = false;

    // The curve's sections and the harmonics' after them as one cascade, their terms two sections
    // at a time in four lanes (one section in lanes 0 and 1, the other in 2 and 3), as the AVX2
    // build's wide loops run them. Laid out there (fast/ChannelLoopsWide.h) on first use after the
    // curve changes: a curve made anew says it is not (Smile::wideLaidOut). The harmonics' designs
    // change only when the engine is prepared, which makes the curve anew afterwards.
    SideBySideTerms wide[7];

    // States to rest and the curve for (mode, amount, pitch) without a fade, as after preparation.
    void reset (int mode, float amount, float pitch, double fs) noexcept;

    // Whether the curve is due for recomputing at a refresh point.
    bool wantsRefresh (float amount, float pitch) const noexcept
    {
        return smileDirty || std::fabs (amount - smileAmount) > 1e-5f || std::fabs (pitch - smilePitch) > 0.01f;
    }
    // Recomputes the curve for the smoothed amount and pitch (and starts the crossfade of a mode
    // change).
    void refresh (int mode, float amount, float pitch, double fs) noexcept;

    // Per sample while the chain may fade: once no fade runs, the chain follows the smoothed
    // amount out (fading to the dry signal) or back in (from rest, fading in from it).
    void followSwitch (float amount) noexcept;

    // The weight of the curve fading out (1 down to 1 / fadeLength) while a fade runs.
    float fadeWeight() const noexcept { return (float) fadeLeft / (float) fadeLength; }
    // A fade from `before` (weight w) to `now`, on lanes F.
    template <typename F>
    static F fadeFrom (F now, F before, float w) noexcept
    {
        return now + (before - now) * w;
    }

    // The tone stage for a sample on lanes F: the chain (crossfading from the previous curve or
    // from the dry signal while a fade runs) and then harmonics (t), the exciters' step on the
    // chain's output; or, while the chain fades out, the fade to the dry signal. `now` and
    // `before` are the sections of smile and fadeSmile in the form the lanes take, st and fst
    // their states. The caller counts the fade down per sample.
    template <typename F, typename Sections, typename States, typename Harmonics>
    F step (const Sections& now, const Sections& before, States& st, States& fst, F y, Harmonics harmonics) const noexcept
    {
        if (on)
        {
            F t = runToneChain (now, st, smile.lowCutOn, smile.topOn, y);
            if (fadeLeft > 0)
                t = fadeFrom (t, runToneChain (before, fst, fadeSmile.lowCutOn, fadeSmile.topOn, y), fadeWeight());
            return harmonics (t);
        }
        if (fadeToDry && fadeLeft > 0)
            return fadeFrom (y, runToneChain (before, fst, fadeSmile.lowCutOn, fadeSmile.topOn, y), fadeWeight());
        return y;
    }

    // That step for one channel (the plain form), and for both channels side by side.
    float sample (int ch, float y, float amount, Exciters& exciters) noexcept;
    FloatPair sample (FloatPair y, float amount, Exciters& exciters) noexcept
    {
        return step (smile.pairedTerms(), fadeSmile.pairedTerms(), states, fadeTone, y,
                     [&exciters, amount] (FloatPair t) { return exciters.harmonics (t, amount); });
    }

    // Every filter state, summed (a NaN or an infinity anywhere makes it non-finite).
    double stateSum() const noexcept;
};
} // namespace thrack
