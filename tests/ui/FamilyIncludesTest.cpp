// The family's code is shared by the maker's plug-ins: it must not know any one of them, and its
// files build on each other in one direction only.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace
{
// The family's own files each family file includes, by unit (X.h and X.cpp are one unit X), and
// whatever it includes from outside the family that is not the framework or the standard library.
struct Includes
{
    std::map<juce::String, std::set<juce::String>> family;
    juce::StringArray foreign;
};

Includes readIncludes (const juce::File& dir)
{
    Includes result;
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*.h;*.cpp"))
    {
        const auto file = entry.getFile();
        const auto unit = file.getFileNameWithoutExtension();
        juce::StringArray lines;
        file.readLines (lines);
        for (const auto& line : lines)
        {
            const auto t = line.trim();
            if (! t.startsWith ("#include \""))
                continue;
            const auto target = t.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            if (target.startsWith ("family/"))
            {
                const auto other = target.fromFirstOccurrenceOf ("family/", false, false).upToLastOccurrenceOf (".", false, false);
                if (other != unit)
                    result.family[unit].insert (other);
            }
            else if (target != "FamilyFonts.h") // the fonts compiled into the shared code
            {
                result.foreign.add (file.getFileName() + " includes " + target);
            }
        }
    }
    return result;
}

bool reaches (const std::map<juce::String, std::set<juce::String>>& graph, const juce::String& from, const juce::String& to,
              std::set<juce::String>& seen)
{
    auto it = graph.find (from);
    if (it == graph.end())
        return false;
    for (const auto& next : it->second)
        if (next == to || (seen.insert (next).second && reaches (graph, next, to, seen)))
            return true;
    return false;
}
} // namespace

TEST (FamilyKit, IncludesNothingOfThePluginAndNoTwoOfItsFilesIncludeEachOther)
{
    const auto dir = juce::File (TARNEL_SOURCE_DIR).getChildFile ("family");
    ASSERT_TRUE (dir.isDirectory());
    const auto includes = readIncludes (dir);
    ASSERT_GT (includes.family.size(), 5u);

    EXPECT_TRUE (includes.foreign.isEmpty()) << includes.foreign.joinIntoString ("\n");
    for (const auto& [unit, targets] : includes.family)
    {
        std::set<juce::String> seen;
        EXPECT_FALSE (reaches (includes.family, unit, unit, seen)) << unit << " includes itself through its includes";
    }
}
