#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
struct IoStage;

// What the family's I/O strip and level meters need from a plug-in's processor, without knowing
// its class.
class IoHost
{
public:
    virtual ~IoHost() = default;

    virtual juce::AudioProcessorValueTreeState& ioState() = 0;
    virtual IoStage& ioStage() = 0;
    // ID of the output-gain parameter.
    virtual const char* ioOutputId() const = 0;
    // Whether the plug-in offers gain matching.
    virtual bool ioHasMatch() const = 0;
    // Whether the dark theme is in effect.
    virtual bool ioDark() const = 0;
};
} // namespace family
