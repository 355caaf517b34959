#pragma once

// State blocks as the plug-in stores them (the framework's magic number, the stored length of
// the text, then the XML), and the broken kinds a host may hand back from a damaged project.

#include <juce_core/juce_core.h>

#include <cstring>
#include <utility>
#include <vector>

namespace stateblocks
{
inline juce::MemoryBlock blockFor (const juce::String& xml, int storedLength = -1)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = xml.toUTF8();
    const int len = (int) std::strlen (utf8) + 1;
    out.writeInt (storedLength >= 0 ? storedLength : len);
    out.write (utf8, (size_t) len);
    return out.getMemoryBlock();
}

// A sound block that sets "thrack" to -40.
inline juce::String thrackMinus40Xml()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><STATE><PARAM id=\"thrack\" value=\"-40\"/></STATE>";
}

// A sound block with an element "PAr" beside the parameter, and the same with the "r" written in
// two bytes (0xc1 0xb2: an overlong form, which no UTF-8 allows).
inline juce::String plainNameXml()
{
    return "<STATE><PARAM id=\"thrack\" value=\"-40\"/><PAr/></STATE>";
}
// (As bytes: a juce::String made from them would already hold the plain "r".)
inline juce::MemoryBlock overlongNameBlock()
{
    const char text[] = "<STATE><PARAM id=\"thrack\" value=\"-40\"/><PA\xc1\xb2/></STATE>";
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) sizeof (text));
    out.write (text, sizeof (text));
    return out.getMemoryBlock();
}

// Each broken block, with what is wrong with it: none of them may change anything.
inline std::vector<std::pair<const char*, juce::MemoryBlock>> brokenBlocks()
{
    const auto good = thrackMinus40Xml();
    std::vector<std::pair<const char*, juce::MemoryBlock>> bad;
    bad.emplace_back ("8 bytes", juce::MemoryBlock ("VC2!\0\0\0\0", 8));
    bad.emplace_back ("9 bytes, stored length 0", juce::MemoryBlock ("VC2!\0\0\0\0\0", 9));
    auto wrongMagic = blockFor (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    bad.emplace_back ("wrong magic", wrongMagic);
    bad.emplace_back ("stored length 0 with text behind", blockFor (good, 0));
    bad.emplace_back ("broken XML", blockFor ("<STATE><PARAM id=\"thrack\" value=\"-40\"/>"));
    bad.emplace_back ("another root tag", blockFor ("<OTHER><PARAM id=\"thrack\" value=\"-40\"/></OTHER>"));
    bad.emplace_back ("an instruction and text inside the root (the XML reader never returns)",
                      blockFor ("<STATE><PARAM id=\"thrack\" value=\"-40\"/><?x?>y</STATE>"));
    const juce::String withMarker = "<STATE x=\"Xabc \"><PARAM id=\"thrack\" value=\"-40\"/></STATE>";
    auto notUtf8 = blockFor (withMarker);
    static_cast<char*> (notUtf8.getData())[8 + withMarker.indexOfChar ('X')] = '\xf5';
    bad.emplace_back ("a byte that is not UTF-8 (the XML reader steps over it blindly)", notUtf8);
    bad.emplace_back ("a hexadecimal character reference cut off by the end (the XML reader reads past it)",
                      blockFor ("<STATE><PARAM id=\"thrack\" value=\"-40\"/>&#x4"));
    bad.emplace_back ("an element named with an overlong \"r\" (the framework takes it for the plain name)",
                      overlongNameBlock());
    juce::MemoryOutputStream deep;
    deep << "<STATE><PARAM id=\"thrack\" value=\"-40\"/>";
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";
    bad.emplace_back ("elements nested 100000 deep (the XML reader would run out of stack)", blockFor (deep.toString()));
    bad.emplace_back ("empty", juce::MemoryBlock());
    return bad;
}
} // namespace stateblocks
