#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

#include "engine/Engine.h"
#include "family/BypassPath.h"
#include "family/DeltaStage.h"
#include "family/IoHost.h"
#include "family/IoStage.h"
#include "family/Preferences.h"

class ThrackAudioProcessor : public juce::AudioProcessor,
                             public family::IoHost
{
public:
    ThrackAudioProcessor();
    ~ThrackAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // What typed text means for Thrack ("sustain 20", "attack 35", "off", "-20", "+35") and for
    // Amount ("35 %", "35", "off"): the plain value, not yet limited; nothing when unreadable.
    static std::optional<float> thrackFromText (const juce::String& text);
    static std::optional<float> amountFromText (const juce::String& text);

    // --- host-facing -------------------------------------------------------------------------
    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    juce::AudioProcessorParameter* getBypassParameter() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // The engine's share of a block: shapes the main view (the main bus's channels) in place, D
    // samples late.
    void processMain (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi);

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // --- family::IoHost ----------------------------------------------------------------------
    juce::AudioProcessorValueTreeState& ioState() override { return parameters; }
    family::IoStage& ioStage() override { return io; }
    const char* ioOutputId() const override { return "outGain"; }
    bool ioHasMatch() const override { return true; }
    bool ioDark() const override { return theme.isDark(); }

    // --- members -----------------------------------------------------------------------------
    juce::AudioProcessorValueTreeState parameters;
    family::IoStage io;
    family::BypassPath bypassPath { blockFloor };
    family::DeltaStage deltaStage;
    thrack::Engine engine;
    // Held while a host thread copies or replaces the state tree, and by the theme while it reads
    // or writes the tree: the editor asks the theme on its timer while a host saves or loads.
    juce::CriticalSection stateLock;
    ThemeState theme;

    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* thrackValue = nullptr;
    std::atomic<float>* airValue = nullptr;

private:
    void takeEngineParameters() noexcept;
    // The engine wrapped in the delta stage: capture the aligned input, shape, form the difference.
    void engineStep (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi);

    // While fully bypassed the engine stands still, so its look-ahead (and the delta copy) still
    // hold the audio of before the bypass. The first block back first runs the engine step over
    // the last D samples of dry input, so the fade-in plays the present and not 2.5 ms of the past.
    void catchUpAfterBypass (int blockStart, int channels) noexcept;

    // The block on the main bus's channels alone, in pieces of at most blockLimit samples.
    void processMainBus (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi);
    // The frame proper, on at most blockLimit samples.
    void processPiece (juce::AudioBuffer<float>& main, juce::MidiBuffer& midi);

    // Blocks of up to blockLimit samples are processed whole, longer ones in pieces of that
    // length: the rings hold no more than the latency and one such block. The limit is the block
    // length prepared for, within blockFloor .. blockCeiling.
    static constexpr int blockFloor = 512;
    static constexpr int blockCeiling = 32768;
    int blockLimit = blockFloor;

    bool hostBypassed = false; // set while the host's own bypass runs a block (LV2's "enabled" port)
    bool firstBlockPending = false; // from prepareToPlay until the first block with audio

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThrackAudioProcessor)
};
