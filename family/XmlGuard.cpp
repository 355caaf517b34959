#include "family/XmlGuard.h"

#include <cstring>

namespace family
{
namespace
{
bool isXmlSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The second kind of damage.
bool stalls (const char* p)
{
    // The root element opens at the first '<' that starts neither an instruction nor a
    // declaration or comment; before it the reader skips instructions safely.
    for (;; ++p)
    {
        p = std::strchr (p, '<');
        if (p == nullptr)
            return false;
        if (p[1] != '?' && p[1] != '!')
            break;
    }

    while ((p = std::strstr (p, "<?")) != nullptr)
    {
        const char* end = std::strstr (p + 2, "?>");
        if (end == nullptr)
            return false; // the reader runs out of text and stops
        p = end + 2;

        // What the reader skips after the instruction: white space and comments (a further
        // instruction is looked at by the next round).
        for (;;)
        {
            while (isXmlSpace (*p))
                ++p;
            if (std::strncmp (p, "<!--", 4) != 0)
                break;
            const char* close = std::strstr (p + 4, "-->");
            if (close == nullptr)
                return false;
            p = close + 3;
        }

        if (*p != '\0' && *p != '<')
            return true;
    }
    return false;
}

// Text as the reader sees it: the bytes up to the first zero.
bool takes (const char* utf8)
{
    return juce::CharPointer_UTF8::isValidString (utf8, (int) std::strlen (utf8)) && ! stalls (utf8);
}
} // namespace

bool xmlReaderCanTake (const juce::String& text)
{
    return takes (text.toRawUTF8());
}

bool xmlReaderCanTakeFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() <= 2)
        return true;

    const auto* bytes = static_cast<const char*> (data.getData());
    if (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes))
        return ! stalls (juce::String::createStringFromData (bytes, (int) data.getSize()).toRawUTF8());

    // Before it reads the whole file, the reader looks at the root element's name in the first
    // 8192 bytes alone: they must hold whole characters too. (The family's files are far smaller.)
    constexpr size_t firstLook = 8192;
    if (data.getSize() > firstLook)
    {
        const auto* text = bytes + (juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0);
        if (! juce::CharPointer_UTF8::isValidString (text, (int) (firstLook - (size_t) (text - bytes))))
            return false;
    }

    data.append ("", 1); // the reader ends the text with a zero too
    bytes = static_cast<const char*> (data.getData());
    return takes (bytes + (juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0));
}
} // namespace family
