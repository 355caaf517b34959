#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The Standalone's window: the plug-in in a window of its own, playing through the computer's
// audio devices (ALSA or a JACK server). The framework's plug-in holder does the playing and keeps
// the settings; the window around it is ours:
//  - the desktop's own title bar (so maximise, double-click and the window manager's frame work as
//    in every other application), a menu bar with "Options" and the factory presets, and the
//    editor inside at its scaling rules: 70 % to 250 % at its own shape, centred on the editor's
//    background where the window has another shape;
//  - on a JACK server the input plays: the person routes the client's ports there. On other
//    device types the input stays muted against a feedback loop until the person unmutes it, and
//    a bar above the editor says how;
//  - "Load a saved state…" takes the Standalone's own saved states and this plug-in's VST3
//    presets, and says in plain words when a file is neither;
//  - the audio settings show no MIDI devices: the plug-in has no MIDI.
namespace thrack
{
class StandaloneContent;

class StandaloneWindow : public juce::DocumentWindow
{
public:
    explicit StandaloneWindow (juce::PropertySet& settings);
    ~StandaloneWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    juce::StandalonePluginHolder& getHolder() { return *holder; }
    juce::AudioProcessorEditor* getEditor() const;
    // The bar above the editor that says the input is muted, and how to unmute it.
    bool mutedBarShown() const;

    // Settings keys besides the framework's own ("audioSetup", "shouldMuteInput", "filterState",
    // "lastStateFile", "windowX", "windowY"): whether the person set the feedback guard themselves.
    static const char* const muteChosenKey;
    static bool muteChosen (juce::PropertySet& settings);

    // On the first start, while a JACK server runs, the Standalone plays through it: a person who
    // runs one routes audio through it. Its physical ports ("system") are the default device.
    static void preferJackOnFirstStart (juce::PropertySet& settings);

private:
    // The framework counts the desktop's frame in a native window's limits.
    void applyLimits();

    std::unique_ptr<juce::StandalonePluginHolder> holder;
    StandaloneContent* content = nullptr;
    juce::Point<int> limitsSet;
};
} // namespace thrack
