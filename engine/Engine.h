#pragma once

#include <cstdint>
#include <vector>

#include "engine/Biquad.h"
#include "engine/Exciters.h"
#include "engine/ModeTable.h"
#include "engine/PitchFinder.h"

// The transient-shaping engine: plain data owned by value by the processor.
// The processor drives it with prepare() / setParameters() / process().

namespace thrack
{
struct Engine
{
    // ---- pitch finder (first member) -------------------------------------------------------
    PitchFinder pitch;

    // ---- control ---------------------------------------------------------------------------
    double sampleRate = 44100.0;
    int mode = 0;
    std::uint32_t refreshCounter = 0; // only its value modulo 16 matters; unsigned so it wraps safely
    bool smileDirty = true;
    float amountTarget = 0.0f, amountSmoothed = 0.0f;
    float airTarget = 0.0f, airSmoothed = 0.0f;
    float pitchSmoothed = 60.0f;
    float smileAmount = -1.0f, smilePitch = -1.0f;
    Smile smile;
    ToneState tone[2];
    // A mode change crossfades from the previous tone curve, still running on its own states,
    // to the new one over 5 ms: the two curves differ in phase as well as in gain, and a hard
    // switch between them would click.
    Smile fadeSmile;
    ToneState fadeTone[2];
    int fadeLength = 1;
    int fadeLeft = 0;
    bool modeChanged = false;
    // The tone chain is left out while the smoothed amount is 0 (below 0.0001). Going out it fades
    // to the dry signal, and coming back it starts from rest and fades in from the dry signal,
    // over the same 5 ms: at amount 0 the "Vox 2" low cut is still a 20 Hz high-pass, whose phase
    // shift at low notes would otherwise click when the chain is cut or resumed.
    bool toneOn = false;
    bool fadeToDry = false;
    Exciters exciters;

    // ---- shaping core ----------------------------------------------------------------------
    float thrackTarget = 0.0f;

    // Sliding peak window: the largest |x| of the last windowLength samples. The stream is cut
    // into consecutive runs of windowLength samples; the window then always covers the start of
    // the current run, whose running maximum is windowPrefix, and the end of the previous run,
    // whose maxima from every position to its end are kept in windowSuffix (computed once when a
    // run completes). The peak is the larger of the two: exactly the window's maximum, with no
    // data-dependent branch per sample. windowValues holds the |x| of the current run
    // (windowCapacity entries, the smallest power of two above windowLength + 1); windowClock
    // counts samples freely and may wrap.
    int windowLength = 1;
    int windowCapacity = 0;
    std::vector<float> windowValues;
    std::vector<float> windowSuffix; // windowLength + 1 entries, the last one 0
    float windowPrefix = 0.0f;
    int windowFill = 0; // samples of the current run so far
    std::uint32_t windowClock = 0;

    // Envelopes of the window peak, hit tracking and the held peak of the level gain.
    float envFast = 0.0f, envSlow = 0.0f;
    float hitPeak = 0.0f;
    bool inHit = false;
    float heldPeak = 0.0f;

    // Smoothed gains for the band above and below the split.
    float shapeGainHigh = 1.0f, shapeGainLow = 1.0f;
    float levelGainHigh = 1.0f, levelGainLow = 1.0f;

    // Look-ahead delay, one ring per channel.
    int delayLength = 0;
    int delayCapacity = 0;
    std::uint32_t delayMask = 0;
    std::vector<float> delayRing[2];
    std::uint32_t delayWrite = 0;

    // 150 Hz band split.
    Biquad splitLow;
    BiquadState splitState[2];
    // The split's state after a stretch of L <= 16 samples whose low band nobody uses (gains at
    // rest, tone and air off), in one step: s' = splitJump[L] s + the sum over the stretch of
    // splitJumpInput[16 - L + j] x[j], with s = (s1, s2). Computed at preparation.
    double splitJump[17][2][2] {};
    double splitJumpInput[16][2] {};

    // One-pole coefficients, computed at preparation.
    float fastAttack = 0.0f, fastRelease = 0.0f;
    float slowAttack = 0.0f, slowRelease = 0.0f;
    float shapeRise = 0.0f, shapeFall = 0.0f, shapeFallHit = 0.0f;
    float lowRise = 0.0f, lowFall = 0.0f, lowFallHit = 0.0f;
    float levelFallSustain = 0.0f, levelFall = 0.0f, levelRise = 0.0f;
    float levelLowStep = 0.0f;
    float heldDecay = 0.0f;
    float controlStep = 0.0f; // the 30 ms glide of amount, air and pitch

    // Takes the row of "Kick" (mode 0) at once, so a fresh instance searches the Kick range.
    Engine() noexcept;

    // Prepares for a sample rate: coefficients, rings, reset of all signal state. Keeps the
    // parameter targets and the mode. Does not take parameters (call setParameters afterwards).
    void prepare (double fs);

    // Look-ahead D = lround(fs * 0.0025): the latency the processor reports.
    int latencySamples() const noexcept;

    // Parameter intake with the raw plain values of "mode", "amount", "thrack" and "air".
    void setParameters (float modeRaw, float amountRaw, float thrackRaw, float airRaw) noexcept;

    // Processes one block in place. ch1 == nullptr means mono (detect on and process ch0 only).
    // Sets flush-to-zero / denormals-are-zero for the duration of the call.
    void process (float* ch0, float* ch1, int numSamples) noexcept;

    // Per sample on the one-channel-at-a-time path: once no fade runs, the tone chain follows the
    // smoothed amount out (fading to the dry signal) or back in (from rest, fading in from it).
    void followToneSwitch (float amount) noexcept;
    // One channel's tone stage for a sample on that path: the tone chain (crossfading from the
    // previous curve or from the dry signal while a fade runs) and the harmonics; or, while the
    // chain fades out, the fade to the dry signal. The caller counts the fade down per sample.
    float toneSample (int ch, float y, float amount) noexcept;

private:
    template <bool stereo>
    void run (float* ch0, float* ch1, int numSamples) noexcept;
    // Recomputes the tone curve for the smoothed amount and pitch (and starts the crossfade of a
    // mode change).
    void refreshSmile (float amount, float pitchNow) noexcept;

    // Every piece of signal state back to rest; coefficients, targets and mode stay.
    void resetSignalState() noexcept;
    // A NaN or infinite input sample would stay in the envelopes and filter states for good and
    // leave the engine silent or non-finite from then on: checked once per block.
    bool signalStateIsFinite() const noexcept;
    void recoverFromNonFinite() noexcept;
};
} // namespace thrack
