#pragma once

#include <juce_core/juce_core.h>

namespace family
{
// Whether the framework's XML reader can be given this text. Three kinds of damage it cannot take
// (JUCE 7 and 8 alike), and which the state blocks and preference files the family writes never
// hold:
// - bytes that are not UTF-8: the reader steps over a broken sequence by the length its first byte
//   announces, past the end of the text;
// - a processing instruction ("<?...?>") followed by text inside an element: the reader steps back
//   over the instruction, reads no text and tries again, for ever ("<a><?x?>b</a>" never returns);
// - elements nested more than 64 deep: the reader recurses once per level and, some thousands of
//   levels down, runs the thread out of stack.
bool xmlReaderCanTake (const juce::String& text);

// The same for a file, read as the reader reads one (juce::PropertiesFile, juce::parseXML): from
// its bytes as they are, unless a UTF-16 byte order mark makes it convert them. A missing or
// unreadable file gives the reader nothing to read and counts as one it can take.
bool xmlReaderCanTakeFile (const juce::File& file);
// The same for a file's bytes already read.
bool xmlReaderCanTakeData (const void* data, size_t size);
} // namespace family
