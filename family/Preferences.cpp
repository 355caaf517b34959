#include "family/Preferences.h"

#include <juce_events/juce_events.h>

#include "family/XmlGuard.h"

#include <cmath>
#include <utility>

namespace family
{
namespace
{
const juce::Identifier darkModeKey { "darkMode" };

// Reads one file: one the framework cannot read reads as empty.
template <typename Fn>
auto withFile (const juce::PropertiesFile::Options& options, Fn&& fn)
{
    if (! preferencesReadable (options.getDefaultFile()))
    {
        juce::PropertySet empty;
        return fn (empty);
    }
    juce::PropertiesFile file (options);
    return fn (file);
}

template <typename Fn>
auto withSharedFile (Fn&& fn)
{
    return withFile (helpSettingsOptions(), std::forward<Fn> (fn));
}

void writeShared (const juce::String& key, const juce::var& value)
{
    const auto file = openSharedPreferences();
    file->setValue (key, value);
    file->saveIfNeeded(); // a failed save is not reported; the value in memory stays as set
}

// Process-wide cache of the help switch (message thread only).
bool helpCached = true;
juce::uint32 helpLastRead = 0;
MillisecondClock helpClock = nullptr;

juce::uint32 helpNow()
{
    return helpClock != nullptr ? helpClock() : juce::Time::getMillisecondCounter();
}
// The framework's properties reader keeps an element stored as a value as one line of text, and
// writing it so crashes on an element that comes after text: from there on the writer indents, and
// the line ending it then writes (for a child element, a closing tag, or a wrapped attribute) is
// a null pointer on one line. This follows the writer and tells whether it would write one.
bool needsLineEnding (const juce::XmlElement& e, bool indented)
{
    if (e.isTextElement())
        return false;
    if (indented && e.getNumAttributes() > 1) // attributes wrap after 60 characters
        return true;
    bool any = false, lastWasText = false;
    for (auto* child : e.getChildIterator())
    {
        any = true;
        if (child->isTextElement())
        {
            lastWasText = true;
            continue;
        }
        if ((indented && ! lastWasText) || needsLineEnding (*child, indented || lastWasText))
            return true;
        lastWasText = false;
    }
    return any && indented && ! lastWasText;
}
} // namespace

bool preferencesReadable (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;
    // The framework reads its binary formats first, by their magic numbers, and never as XML.
    juce::FileInputStream in (file);
    const auto magic = in.openedOk() ? in.readInt() : 0;
    if (magic == (int) juce::ByteOrder::littleEndianInt ("PROP") || magic == (int) juce::ByteOrder::littleEndianInt ("CPRP"))
        return true;
    if (! xmlReaderCanTakeFile (file))
        return false;
    if (const auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES"))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (auto* stored = value->getFirstChildElement(); stored != nullptr && value->getStringAttribute ("name").isNotEmpty())
                if (needsLineEnding (*stored, false))
                    return false;
    return true;
}

std::unique_ptr<juce::PropertiesFile> openSharedPreferences()
{
    const auto options = helpSettingsOptions();
    if (! preferencesReadable (options.getDefaultFile()))
        options.getDefaultFile().deleteFile(); // nothing in it can be read: it starts afresh
    return std::make_unique<juce::PropertiesFile> (options);
}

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

    helpCached = withSharedFile ([] (juce::PropertySet& f) { return f.getBoolValue ("help", true); });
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
    return withSharedFile ([] (juce::PropertySet& f) { return f.getBoolValue ("truePeak", false); });
}

void setTruePeakPreferred (bool on)
{
    writeShared ("truePeak", on);
}

double preferredScale()
{
    return limitScale (withSharedFile ([] (juce::PropertySet& f) { return f.getDoubleValue ("scale", 1.0); }));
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

ThemeState::ThemeState (juce::ValueTree& stateTree, juce::CriticalSection& stateTreeLock) : tree (&stateTree), treeLock (stateTreeLock)
{
    const auto key = family::darkModeKey.toString();
    const bool olderDark = family::withFile (options ("Wendrel", "Wendrel"), [&key] (juce::PropertySet& f) { return f.getBoolValue (key, false); });
    dark = family::withFile (options ("Orrin Vale", "Plugins"), [&] (juce::PropertySet& f) { return f.getBoolValue (key, olderDark); });
}

bool ThemeState::isDark() const
{
    const juce::ScopedLock sl (treeLock);
    if (tree == nullptr || ! tree->hasProperty (family::darkModeKey))
        return dark;
    return (bool) tree->getProperty (family::darkModeKey);
}

void ThemeState::toggle()
{
    bool v = false;
    {
        const juce::ScopedLock sl (treeLock);
        v = ! isDark();
        if (tree != nullptr)
            tree->setProperty (family::darkModeKey, v, nullptr);
        dark = v;
    }
    family::writeShared (family::darkModeKey.toString(), v);
}
