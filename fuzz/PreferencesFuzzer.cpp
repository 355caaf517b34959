// libFuzzer target: a damaged or hostile shared preference file ("Plugins.settings", and the older
// product's file beside it) read through everything that reads it: the help switch, the meters'
// detector, the window scale and the theme of a new instance. Nothing may crash, the scale stays
// within its limits, and a theme stored in an instance's own state still decides its theme.
#include "family/Preferences.h"
#include "fuzz/TemporaryHome.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "preferences fuzzer: %s\n", what);
    fuzzhome::removeTemporaryHome();
    std::abort();
}

juce::File sharedFile, olderFile;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzhome::useTemporaryHome();
    static juce::ScopedJuceInitialiser_GUI framework;
    sharedFile = family::helpSettingsOptions().getDefaultFile();
    olderFile = ThemeState::options ("Wendrel", "Wendrel").getDefaultFile();
    sharedFile.getParentDirectory().createDirectory();
    olderFile.getParentDirectory().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The shared file gets the input; the older one gets it too every other time, so that the
    // theme's fallback reads hostile text as well.
    static unsigned round = 0;
    const bool both = (round++ & 1) != 0;
    sharedFile.replaceWithData (data, size);
    if (both)
        olderFile.replaceWithData (data, size);
    else
        olderFile.deleteFile();

    family::helpOn(); // read from the file at most every 500 ms, as in the plug-in
    family::truePeakPreferred();
    const double scale = family::preferredScale();
    if (! (scale >= 0.7 && scale <= 2.5))
        fail ("a window scale outside 0.7 .. 2.5");

    juce::ValueTree state ("STATE");
    juce::CriticalSection stateLock;
    ThemeState theme (state, stateLock);
    theme.isDark();
    state.setProperty ("darkMode", ! theme.dark, nullptr);
    if (theme.isDark() == theme.dark)
        fail ("the theme stored in the instance did not decide its theme");
    return 0;
}
