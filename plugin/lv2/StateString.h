#pragma once

// The processor's state block as the LV2 stores it: one string, the block's size in bytes, a dot
// and the framework's base64 characters ("379.VMjLg..."), as the LV2 of 0.9.4 wrote it.

#include <juce_core/juce_core.h>

#include <optional>

namespace lv2state
{
juce::String encode (const juce::MemoryBlock& block);

// The block, or nothing when the text is damaged: a size that is not a plain decimal number
// (a sign, nothing, more digits than any block could need), a missing dot, a character outside
// the alphabet, fewer characters than the size needs, or a size over 16 MiB. Never throws.
std::optional<juce::MemoryBlock> decode (const char* text, size_t length);
} // namespace lv2state
