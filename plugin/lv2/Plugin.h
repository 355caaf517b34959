#pragma once

// The LV2 plug-in around the processor: its ports read once per run, the host's bypass, any
// run length, the state through state:interface. The editor (Ui.cpp) reaches an instance
// through instance-access.

#include "plugin/PluginProcessor.h"
#include "plugin/lv2/Ports.h"

#include <lv2/core/lv2.h>

#include <array>
#include <atomic>
#include <memory>

namespace lv2plugin
{
// The longest stretch handed to the processor at once: longer runs are split. Also the most the
// plug-in prepares for when the host says nothing of its block lengths.
constexpr int largestBlock = 8192;

class Instance
{
public:
    Instance (double sampleRate, int blockHint);

    void connect (std::uint32_t port, void* data) noexcept;
    void activate();
    void run (std::uint32_t frames) noexcept;

    ThrackAudioProcessor& processor() noexcept { return *proc; }

    // Counts the restores, so that an open editor can tell the host the values a restore set
    // (read on the editor's thread).
    std::atomic<int> restores { 0 };

private:
    void takePorts() noexcept;

    std::unique_ptr<ThrackAudioProcessor> proc;
    double rate;
    int blockHint;
    float* audio[4] {};
    const float* controls[lv2port::numParameters] {};
    juce::RangedAudioParameter* parameters[lv2port::numParameters] {};
    float seen[lv2port::numParameters] {}; // the port values last taken
    const float* enabledPort = nullptr;
    float* latencyPort = nullptr;
    std::array<std::vector<float>, 2> scratch;
    juce::MidiBuffer noMidi;
};

// The framework (its message thread and singletons), held by every instance and editor.
void holdFramework();
void releaseFramework();

// The processor of an instance of this plug-in (the handle instance-access hands its editor).
ThrackAudioProcessor* processorOf (void* handle) noexcept;
std::atomic<int>* restoresOf (void* handle) noexcept;

// A parameter's plain value as its port takes it (the choice's index, 0 or 1 for a switch).
float plainOf (const juce::RangedAudioParameter& p);
// Sets a parameter from a port value without telling the host (whose port it is).
void setFromPort (juce::RangedAudioParameter& p, float plain) noexcept;
} // namespace lv2plugin
