#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

namespace family
{
// Delta listening: keeps the engine's input delayed by the latency and, while "delta" is on,
// replaces the engine's output by that aligned input minus the output, so only what the engine
// changes is heard.
struct DeltaStage
{
    // The longest delay the copy aligns to.
    static constexpr int maxDelay = 8192;

    const std::atomic<float>* delta = nullptr;
    // The rings' length: room for the delay and the longest block prepared for.
    // The copy is exactly aligned for blocks of up to ringSize - delay samples.
    int ringSize = 0;
    std::vector<float> rings[2];
    std::vector<float> delayed[2];
    int writePos = 0; // 0 .. ringSize - 1
    float deltaActive = 0.0f;

    DeltaStage() = default;

    DeltaStage (const DeltaStage&) = delete;
    DeltaStage& operator= (const DeltaStage&) = delete;

    // Sizes the rings and the scratch for blocks of up to maxBlock samples and the given delay
    // (at most maxDelay), all zero (not on the audio thread). Without arguments, for the longest
    // delay and blocks as long.
    void prepare (int maxBlock = maxDelay, int delay = maxDelay);
    bool ready() const noexcept { return ! rings[0].empty() && ! rings[1].empty(); }

    // Before the engine: writes channels 0 and 1 into the rings and reads this block's input
    // delayed by the latency into the scratch. Grows the scratch for blocks longer than prepared.
    // Without `delayedWanted` (delta off for the block: output() will not read it) the rings
    // are written and the scratch left as it is.
    void capture (const juce::AudioBuffer<float>& main, int latency, bool delayedWanted = true);

    // After the engine: with "delta" on, the output becomes aligned input minus output.
    void output (juce::AudioBuffer<float>& main) noexcept { output (main, isDeltaOn()); }
    void output (juce::AudioBuffer<float>& main, bool deltaOn) noexcept;

    // Publishes whether delta listening is on (read by the gain match).
    void publish() noexcept { publish (isDeltaOn()); }
    void publish (bool deltaOn) noexcept { deltaActive = deltaOn ? 1.0f : 0.0f; }

    bool isDeltaOn() const noexcept { return delta != nullptr && delta->load (std::memory_order_relaxed) > 0.5f; }
};
} // namespace family
