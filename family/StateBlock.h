#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace family
{
// A plug-in's stored state: the framework's XML-in-binary wrapping of its parameter tree (as
// juce::AudioProcessor::copyXmlToBinary writes it), read back as getXmlFromBinary reads it, except
// that what would harm the host or mislead the plug-in is dealt with first:
// - text the framework's XML reader cannot take (XmlGuard.h) makes the whole block damage;
// - an element that repeats an attribute keeps the first of them;
// - any element other than "PARAM" holding a parameter's id goes: only "PARAM" elements set
//   parameters, and nothing else is stored again in their place;
// - of the "PARAM" elements holding one parameter's id only the last stays; one whose value is
//   not a number loses it (the parameter then takes its default), one out of the parameter's
//   range is brought into it.
// Returns the tree to install (AudioProcessorValueTreeState::replaceState), or an invalid tree
// when the block is to be ignored: too short, another magic number, a stored length of 0, damaged
// or unreadable text, or a root element other than stateType (compared ignoring case).
juce::ValueTree readStateBlock (const void* data, int sizeInBytes, const juce::Identifier& stateType,
                                const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace family
