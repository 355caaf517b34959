#include "family/XmlGuard.h"

#include <cctype>
#include <cstring>

namespace family
{
namespace
{
bool isXmlSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first kind of damage, judged here rather than by the framework's own check, which JUCE 8
// relaxed (it no longer looks at the bytes after the first): whole characters up to the first zero
// or maxBytes, each lead byte followed by as many continuation bytes as it announces, nothing above
// U+10FFFF. The same blocks are turned away whichever version the plug-in was built with.
bool wholeCharacters (const char* text, size_t maxBytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const end = p + maxBytes;
    while (p < end && *p != 0)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;
        const int extra = lead >= 0xf8 ? -1 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
        if (extra < 0 || end - p < extra)
            return false;
        auto value = (unsigned long) (lead & (0x3fu >> extra));
        for (int i = 0; i < extra; ++i, ++p)
        {
            if ((*p & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (*p & 0x3fu);
        }
        // A character written in more bytes than it needs, or a UTF-16 surrogate, is no UTF-8
        // either. The framework decodes an overlong form as the character it stands for (a
        // two-byte "r" reads as "r") while keeping its bytes, and its pool of names takes the two
        // spellings for one: a name read from such a block could later stand in for the plain one
        // and be written out as bytes its reader turns away.
        static constexpr unsigned long smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (value > 0x10ffff || value < smallest[extra] || (value >= 0xd800 && value <= 0xdfff))
            return false;
    }
    return true;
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

// The third kind: the reader goes one call deeper for every element inside another, so text
// nested far deeper than the family's files ever are (two levels) runs the thread out of stack:
// some 50000 levels (150 KB) on an 8 MB main thread, a few thousand on a host's smaller worker
// thread. Scanned tag by tag, quoted attribute values, comments, CDATA and instructions skipped.
bool nestsTooDeep (const char* p)
{
    constexpr int deepest = 64;
    auto skipPast = [] (const char* from, const char* end) {
        const char* found = std::strstr (from, end);
        return found != nullptr ? found + std::strlen (end) : nullptr;
    };
    int depth = 0;
    while (p != nullptr && (p = std::strchr (p, '<')) != nullptr)
    {
        if (std::strncmp (p, "<!--", 4) == 0)
            p = skipPast (p + 4, "-->");
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
            p = skipPast (p + 9, "]]>");
        else if (p[1] == '?')
            p = skipPast (p + 2, "?>");
        else if (p[1] == '/' || p[1] == '!')
        {
            depth -= p[1] == '/' ? 1 : 0;
            p = skipPast (p + 2, ">");
        }
        else
        {
            if (++depth > deepest)
                return true;
            // To the end of the start tag, over quoted values; "/>" closes it at once.
            for (++p; *p != '\0' && *p != '>'; ++p)
                if (*p == '"' || *p == '\'')
                {
                    const char* close = std::strchr (p + 1, *p);
                    if (close == nullptr)
                        return false;
                    p = close;
                }
            if (*p == '\0')
                return false;
            if (p[-1] == '/')
                --depth;
            ++p;
        }
    }
    return false;
}

// A character reference in hexadecimal ("&#x41;") that does not end in ';': the reader steps over
// the character after its digits whatever it is, and when the text ends there, past the end.
bool cutHexReference (const char* p) noexcept
{
    while ((p = std::strstr (p, "&#")) != nullptr)
    {
        p += 2;
        if (*p != 'x' && *p != 'X')
            continue;
        ++p;
        while (std::isxdigit ((unsigned char) *p))
            ++p;
        if (*p != ';')
            return true;
    }
    return false;
}

// Text as the reader sees it: the bytes up to the first zero.
bool takes (const char* utf8)
{
    return wholeCharacters (utf8, std::strlen (utf8)) && ! stalls (utf8) && ! nestsTooDeep (utf8) && ! cutHexReference (utf8);
}
} // namespace

bool xmlReaderCanTake (const juce::String& text)
{
    return takes (text.toRawUTF8());
}

bool xmlReaderCanTakeFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return true;
    return xmlReaderCanTakeData (data.getData(), data.getSize());
}

bool xmlReaderCanTakeData (const void* data, size_t size)
{
    if (size <= 2)
        return true;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes))
        return takes (juce::String::createStringFromData (bytes, (int) size).toRawUTF8());

    // Before it reads the whole file, the reader looks at the root element's name in the first
    // 8192 bytes alone: they must hold whole characters too. (The family's files are far smaller.)
    constexpr size_t firstLook = 8192;
    if (size > firstLook)
    {
        const auto* text = bytes + (juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0);
        if (! wholeCharacters (text, firstLook - (size_t) (text - bytes)))
            return false;
    }

    juce::MemoryBlock terminated (data, size);
    terminated.append ("", 1); // the reader ends the text with a zero too
    bytes = static_cast<const char*> (terminated.getData());
    return takes (bytes + (juce::CharPointer_UTF8::isByteOrderMark (bytes) ? 3 : 0));
}
} // namespace family
