#include "plugin/StateFiles.h"

#include "family/XmlGuard.h"

#include "family/Vst3Sdk.h"

namespace thrack
{
namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", the framework's XML-in-binary block

// Whether the plug-in takes this block as a state: the framework's wrapping around XML its reader
// can take, with the plug-in's root element.
bool isStateBlock (const void* data, size_t size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return false;
    const auto storedLength = (juce::int64) (juce::int32) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (storedLength <= 0)
        return false;
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, (int) juce::jmin ((juce::int64) size - 8, storedLength));
    if (! family::xmlReaderCanTake (text))
        return false;
    const auto xml = juce::parseXML (text);
    return xml != nullptr && xml->hasTagName ("STATE");
}

juce::String quoted (const juce::String& fileName)
{
    return juce::String::fromUTF8 ("\xe2\x80\x9c") + fileName + juce::String::fromUTF8 ("\xe2\x80\x9d");
}

StateFileContents fromPresetFile (const juce::MemoryBlock& data, const juce::String& fileName)
{
    auto copy = data;
    auto stream = Steinberg::owned (new Steinberg::MemoryStream (copy.getData(), (Steinberg::TSize) copy.getSize()));
    Steinberg::Vst::PresetFile file (stream);
    const auto damaged = StateFileContents { {}, quoted (fileName) + " is a VST3 preset file, but a damaged one: VA Tarnel cannot read it." };
    if (! file.readChunkList())
        return damaged;

    char classId[33] = {};
    file.getClassID().toString (classId);
    if (juce::String (classId) != vst3ComponentClassId())
        return { {}, quoted (fileName) + " is a preset of another plug-in, not of VA Tarnel." };

    const auto* entry = file.getEntry (Steinberg::Vst::kComponentState);
    if (entry == nullptr || entry->offset < 0 || entry->size < 0 || entry->offset + entry->size > (Steinberg::int64) copy.getSize())
        return damaged;
    // The component state as the plug-in's VST3 gave it: the state block, then the wrapper's own
    // trailer, which the block's stored length leaves out.
    juce::MemoryBlock state (static_cast<const char*> (copy.getData()) + entry->offset, (size_t) entry->size);
    if (! isStateBlock (state.getData(), state.getSize()))
        return damaged;
    return { std::move (state), {} };
}
} // namespace

juce::String vst3ComponentClassId()
{
    return juce::String::toHexString ((int) 0xABCDEF01).toUpperCase().paddedLeft ('0', 8)
         + juce::String::toHexString ((int) 0x9182FAEB).toUpperCase().paddedLeft ('0', 8)
         + juce::String::toHexString ((int) juce::ByteOrder::bigEndianInt ("Vlma")).toUpperCase().paddedLeft ('0', 8)
         + juce::String::toHexString ((int) juce::ByteOrder::bigEndianInt ("Trnl")).toUpperCase().paddedLeft ('0', 8);
}

StateFileContents readStateFile (const juce::MemoryBlock& data, const juce::String& fileName)
{
    if (data.getSize() >= 4 && std::memcmp (data.getData(), "VST3", 4) == 0)
        return fromPresetFile (data, fileName);
    if (isStateBlock (data.getData(), data.getSize()))
        return { data, {} };
    return { {}, quoted (fileName) + " is not a VA Tarnel preset or saved state." };
}
} // namespace thrack
