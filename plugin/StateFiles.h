#pragma once

#include <juce_core/juce_core.h>

// The files a person may hand the Standalone's "Load a saved state…": a state saved by the
// Standalone ("Save current state…", the plug-in's own state block) or a VST3 preset file of this
// plug-in (a factory preset, or one a host saved). What such a file holds for the plug-in is its
// state block; anything else is said in plain words, for the person who chose the file.
namespace thrack
{
struct StateFileContents
{
    juce::MemoryBlock state; // the plug-in's state block, as setStateInformation takes it
    juce::String problem;    // empty when the file is one; else why it is not, in a sentence
};

StateFileContents readStateFile (const juce::MemoryBlock& data, const juce::String& fileName);

// The class ID of the plug-in's VST3 component, as a preset file names it (32 hex digits): the
// framework's VST3 wrapper derives it from the manufacturer and plug-in codes ("Vlma", "Trnl").
juce::String vst3ComponentClassId();
} // namespace thrack
