#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Per-user choices shared by every plug-in of the family: one property file ("Plugins.settings" in
// "Orrin Vale") holding "darkMode", "help", "truePeak" and "scale". Every access opens the file,
// reads or writes one key and closes it again; nothing stays open between calls.

namespace family
{
// Whether the framework can read this preference file (a missing one can be). One its XML reader
// cannot take (XmlGuard.h), or holding a stored element its properties reader would crash on,
// reads as empty, and a write starts it afresh.
bool preferencesReadable (const juce::File& file);

// The shared file, opened to read and write keys (as the scaling editor does with "scale"); one
// the framework cannot read is started afresh first.
std::unique_ptr<juce::PropertiesFile> openSharedPreferences();

juce::PropertiesFile::Options helpSettingsOptions();
juce::PropertiesFile::Options meterSettingsOptions();

// Pop-up help on/off ("help", default true), cached for 500 ms per process.
bool helpOn();
// Writes "help" and refreshes the cache so helpOn() answers the new value at once.
void setHelpOn (bool on);

// The millisecond counter the help cache reads (juce::Time::getMillisecondCounter unless replaced,
// for tests that step time by hand; nullptr goes back to it). Installing one forgets the cache.
using MillisecondClock = juce::uint32 (*)();
void setHelpClock (MillisecondClock clock);

// The meters' detector preference ("truePeak", default false), read from the file on every call.
bool truePeakPreferred();
void setTruePeakPreferred (bool on);

// Editor scale ("scale", default 1.0), limited to 0.7 .. 2.5 when read.
double preferredScale();
// A stored "scale" as the editor opens at it: 0.7 .. 2.5; a value that is not a number reads as 0,
// so it opens at 0.7.
double limitScale (double stored);
void setPreferredScale (double scale);
} // namespace family

// The theme of one plug-in instance: a "darkMode" property stored in the plug-in's own state wins;
// otherwise the preference read from the shared file (or the older product's file) at construction.
class ThemeState
{
public:
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

    // Reads the preferred darkness: the shared file's "darkMode", falling back to the older
    // product's file, falling back to light. The plug-in's lock is held while the state tree is
    // read or written (the plug-in holds it while a host thread copies or replaces the tree).
    ThemeState (juce::ValueTree& stateTree, juce::CriticalSection& stateTreeLock);

    bool isDark() const;
    // The theme switch: flips the theme for this instance (stored in its state) and the preference.
    void toggle();

    juce::ValueTree* tree = nullptr;
    bool dark = false;

private:
    juce::CriticalSection& treeLock;
};
