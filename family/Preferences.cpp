#include "family/Preferences.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace family
{
namespace
{
const juce::Identifier darkModeKey { "darkMode" };

template <typename Fn>
auto withSharedFile (Fn&& fn)
{
    juce::PropertiesFile file (helpSettingsOptions());
    return fn (file);
}

void writeShared (const juce::String& key, const juce::var& value)
{
    juce::PropertiesFile file (helpSettingsOptions());
    file.setValue (key, value);
    file.saveIfNeeded(); // a failed save is not reported; the value in memory stays as set
}

// Process-wide cache of the help switch (message thread only).
bool helpCached = true;
juce::uint32 helpLastRead = 0;
MillisecondClock helpClock = nullptr;

juce::uint32 helpNow()
{
    return helpClock != nullptr ? helpClock() : juce::Time::getMillisecondCounter();
}
} // namespace

juce::PropertiesFile::Options helpSettingsOptions()
{
    return ThemeState::options ("Orrin Vale", "Plugins");
}

juce::PropertiesFile::Options meterSettingsOptions()
{
    return helpSettingsOptions();
}

bool helpOn()
{
    const auto now = helpNow();
    if (helpLastRead != 0 && (juce::uint32) (now - helpLastRead) <= 500u)
        return helpCached;

    helpCached = withSharedFile ([] (juce::PropertiesFile& f) { return f.getBoolValue ("help", true); });
    helpLastRead = now;
    return helpCached;
}

void setHelpOn (bool on)
{
    writeShared ("help", on);
    helpCached = on;
    // 0 would mean "never read"; the counter only sits at 0 in the first millisecond of uptime.
    helpLastRead = juce::jmax ((juce::uint32) 1, helpNow());
}

void setHelpClock (MillisecondClock clock)
{
    helpClock = clock;
    helpCached = true;
    helpLastRead = 0;
}

bool truePeakPreferred()
{
    return withSharedFile ([] (juce::PropertiesFile& f) { return f.getBoolValue ("truePeak", false); });
}

void setTruePeakPreferred (bool on)
{
    writeShared ("truePeak", on);
}

double preferredScale()
{
    return limitScale (withSharedFile ([] (juce::PropertiesFile& f) { return f.getDoubleValue ("scale", 1.0); }));
}

double limitScale (double stored)
{
    constexpr double smallest = 0.7, largest = 2.5;
    if (! (stored >= smallest)) // NaN included
        return smallest;
    return juce::jmin (stored, largest);
}

void setPreferredScale (double scale)
{
    if (! std::isnan (scale))
        writeShared ("scale", scale);
}
} // namespace family

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = ".settings";
    o.folderName = folderName;
    o.osxLibrarySubFolder = "Application Support";
    return o;
}

ThemeState::ThemeState (juce::ValueTree& stateTree) : tree (&stateTree)
{
    juce::PropertiesFile shared (options ("Orrin Vale", "Plugins"));
    juce::PropertiesFile older (options ("Wendrel", "Wendrel"));
    dark = shared.getBoolValue (family::darkModeKey.toString(), older.getBoolValue (family::darkModeKey.toString(), false));
}

bool ThemeState::isDark() const
{
    if (tree == nullptr || ! tree->hasProperty (family::darkModeKey))
        return dark;
    return (bool) tree->getProperty (family::darkModeKey);
}

void ThemeState::toggle()
{
    const bool v = ! isDark();
    if (tree != nullptr)
        tree->setProperty (family::darkModeKey, v, nullptr);
    dark = v;
    family::writeShared (family::darkModeKey.toString(), v);
}
