#pragma once

// The fuzz targets read (and the preference target writes) the family's per-user files: they do it
// in a home folder of their own, made at start and removed at exit, never in the real user's.
// libFuzzer ends a run that found a crash without the exit handlers: a finding of the target's own
// removes the folder before it aborts (removeTemporaryHome), and scripts/sanitize.sh runs each
// target with TMPDIR in a folder it removes afterwards, whatever ended the run.

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace fuzzhome
{
inline juce::File& folder()
{
    static juce::File home;
    return home;
}

inline void useTemporaryHome()
{
    folder() = juce::File::createTempFile ("tarnel-fuzz-home");
    folder().createDirectory();
    ::setenv ("HOME", folder().getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", folder().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    std::atexit ([] { folder().deleteRecursively(); });
}

inline void removeTemporaryHome()
{
    folder().deleteRecursively();
}
} // namespace fuzzhome
