#include "family/XmlGuard.h"

#include <gtest/gtest.h>

// Text the framework's XML reader cannot take (it reads past the end or never returns) and text it
// can: the guard must tell them apart. The second kind is parsed here too, so a wrong answer for
// it shows as a test that never ends or a sanitizer finding.
TEST (XmlGuard, TellsTextTheXmlReaderCannotTake)
{
    struct Case { const char* text; bool takes; };
    const Case cases[] = {
        { "<a><?x?>b</a>", false },
        { "<a>  <?x?>\n b</a>", false },
        { "<a><?x?><!-- c -->b</a>", false },
        { "<a><?x?><?y?>b</a>", false },
        { "<a><b/><?x?>&amp;</a>", false },
        { "<?xml version=\"1.0\"?><STATE><PARAM id=\"a\"/><?xml version=\"1.0\"?>TATE></STATE>", false },
        { "<a b=\"\xf5\"/>", false },          // a first byte no UTF-8 sequence has
        { "<a>\xe2\x82</a>", false },          // a sequence cut short
        { "<a>\xf4\x90\x80\x80</a>", false },  // above U+10FFFF
        { "<a>\xf8\x88\x80\x80\x80</a>", false }, // a five-byte form
        { "<PAR\xc1\xb2/>", false },           // "r" in two bytes (overlong)
        { "<a>\xe0\x81\xb2</a>", false },      // "r" in three bytes
        { "<a>\xf0\x82\x82\xac</a>", false },  // the euro sign in four bytes
        { "<a>\xed\xa0\x80</a>", false },      // a UTF-16 surrogate
        { "<A>&#x", false },                   // a hexadecimal reference at the very end (read past it)
        { "<A>&#x41", false },
        { "<a b=\"&#x4142\"/>", false },        // ... or ending in anything but ';'
        { "<a>&#x41<b/></a>", false },
        { "<a b=\"&#x41; &#X42; &#65;\">&#x1F600;</a>", true },
        { "<a b=\"x\xf0\x9f\x98", false },     // cut short by the end of the text
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"help\" val=\"0\"/></PROPERTIES>", true },
        { "<?xml version=\"1.0\"?><?style x?><!-- c --><a>text<!-- c -->more</a>", true },
        { "<a><?x?></a>", true },
        { "<a><?x?> <b/></a>", true },
        { "<a><?x?><![CDATA[b]]></a>", true },
        { "<a><?x", true },
        { "<a><?x?><!-- b", true },
        { "<a b=\"\xe2\x82\xac \xf0\x9f\x98\x80\"/>", true },
        { "", true },
    };
    for (const auto& c : cases)
    {
        const auto text = juce::String::fromUTF8 (c.text, (int) std::strlen (c.text));
        EXPECT_EQ (family::xmlReaderCanTake (text), c.takes) << c.text;
        if (c.takes)
            juce::parseXML (text);
    }

    // Nesting: 64 levels are taken, 65 are not, and neither are 100000 (which run the thread out
    // of stack); what only looks like a tag inside a value, a comment, CDATA or an instruction does
    // not count.
    auto nested = [] (int depth, const char* inside) {
        juce::MemoryOutputStream text;
        for (int i = 0; i < depth; ++i)
            text << "<a x=\"/>\">" << inside;
        return text.toString();
    };
    EXPECT_TRUE (family::xmlReaderCanTake (nested (64, "")));
    juce::parseXML (nested (64, ""));
    EXPECT_FALSE (family::xmlReaderCanTake (nested (65, "")));
    EXPECT_FALSE (family::xmlReaderCanTake (nested (100000, "/>")));
    EXPECT_TRUE (family::xmlReaderCanTake (nested (63, "<b/><c></c><!-- <d> --><![CDATA[<e>]]><?f <g>?>")));
}

// Files are read from their bytes as they are (JUCE's own text loading would have turned broken
// UTF-8 into valid text), or converted when they start with a UTF-16 byte order mark.
TEST (XmlGuard, ReadsFilesAsTheXmlReaderDoes)
{
    auto utf16 = [] (const char* ascii) {
        juce::MemoryOutputStream out;
        out.writeByte ((char) 0xff), out.writeByte ((char) 0xfe);
        for (const char* c = ascii; *c != 0; ++c)
            out.writeByte (*c), out.writeByte (0);
        return out.getMemoryBlock();
    };
    auto bytes = [] (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); };
    juce::MemoryBlock big ("<a b=\"", 6);
    for (int i = 0; i < 8185; ++i)
        big.append ("x", 1);
    big.append ("\xe2\x82\xac\"/>", 6); // a three-byte character across byte 8192

    struct Case { const char* what; juce::MemoryBlock data; bool takes; };
    const Case cases[] = {
        { "plain", bytes ("<a><b/></a>"), true },
        { "UTF-8 byte order mark", bytes ("\xef\xbb\xbf<a>\xe2\x82\xac</a>"), true },
        { "broken UTF-8", bytes ("<a>x</a>\xfe\n"), false },
        { "an instruction and text", bytes ("<a><?x?>b</a>"), false },
        { "UTF-16", utf16 ("<a>text</a>"), true },
        { "UTF-16, an instruction and text", utf16 ("<a><?x?>b</a>"), false },
        { "UTF-16, a hexadecimal reference cut off by the end", utf16 ("<a>&#x4"), false },
        { "a hexadecimal reference cut off by the end", bytes ("<a>&#x4"), false },
        { "a character across the first 8192 bytes", big, false },
    };
    for (const auto& c : cases)
    {
        juce::TemporaryFile temp;
        ASSERT_TRUE (temp.getFile().replaceWithData (c.data.getData(), c.data.getSize()));
        EXPECT_EQ (family::xmlReaderCanTakeFile (temp.getFile()), c.takes) << c.what;
        if (c.takes)
            juce::parseXML (temp.getFile());
    }
    EXPECT_TRUE (family::xmlReaderCanTakeFile (juce::File ("/nonexistent/file.settings")));
}
