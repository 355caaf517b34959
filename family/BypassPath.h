#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace family
{
// The dry side of bypass: a copy of the input delayed by exactly the plug-in's latency, so that a
// bypassed track stays in time with the rest of the mix, the 8 ms crossfade between it and the
// processed signal, and the input the processing missed while it stood still. Channels 0 and 1
// only. Plain data, driven by the block frame on the audio thread.
struct BypassPath
{
    // The longest latency the copy aligns to.
    static constexpr int maxLatency = 32768;

    // The dry ring's length: room for the latency and the longest block. The copy is exactly
    // aligned for blocks of up to ringSize - latency samples.
    int ringSize = 0;
    std::vector<float> dryRing[2];
    int ringPos = 0; // write position, 0 .. ringSize - 1
    float mix = 0.0f; // share of the dry signal in the output, 0 to 1
    int samplesMissed = 0; // by the processing while fully bypassed (counted up to ringSize)
    std::vector<float> catchUp[2]; // the missed input, handed back to the processing

    // Ready for blocks of up to maxBlock samples without latency, until prepared.
    explicit BypassPath (int maxBlock);

    BypassPath (const BypassPath&) = delete;
    BypassPath& operator= (const BypassPath&) = delete;

    // Before playback (not on the audio thread): empty rings sized for the latency and blocks of
    // up to maxBlock samples, fully bypassed or not at all, and room for the input of one
    // latency's worth of missed samples.
    void prepare (bool bypassOn, int latency, int maxBlock);

    // Keeps the block's dry input; returns the position its first sample went to.
    int capture (const juce::AudioBuffer<float>& main) noexcept;

    // Full bypass: the block becomes the dry input of `latency` samples ago, and the processing
    // misses the block.
    void playDry (juce::AudioBuffer<float>& main, int blockStart, int latency) noexcept;

    // After a full bypass the processing's own delay line still holds the audio of before it. The
    // input of the last samples it missed (at most `latency`), at the given input gain, is made
    // ready for it in `missed`; false when nothing was missed. Forgets the missed samples.
    bool takeMissed (int blockStart, int latency, float gain, int channels, juce::AudioBuffer<float>& missed) noexcept;

    // Towards (bypassed) or away from the aligned dry signal, one step of 1 / (8 ms) per sample.
    void crossfade (juce::AudioBuffer<float>& main, int blockStart, int latency, bool bypassed, double sampleRate) noexcept;

private:
    int alignedStart (int blockStart, int latency) const noexcept;
};
} // namespace family
