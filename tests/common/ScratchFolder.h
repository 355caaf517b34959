#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace testsupport
{
// A new, empty folder of this run's own in the temporary folder, named "<prefix>-XXXXXX" and made
// in one step (mkdtemp): two test runs at once (two checkouts on one machine, a repeated run
// beside a ctest run) can never be handed the same folder, as a name found free and then created
// can be. An invalid File if it cannot be made.
inline juce::File makeScratchFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (pattern);
}
} // namespace testsupport
