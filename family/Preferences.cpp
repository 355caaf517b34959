#include "family/Preferences.h"

#include <juce_events/juce_events.h>

#include "family/XmlGuard.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace family
{
namespace
{
const juce::Identifier darkModeKey { "darkMode" };

// A preference file holds a handful of short keys; anything larger is not one of ours and reads
// as unreadable, as does anything that is not a regular file (a pipe, a device, a folder).
constexpr juce::int64 largestFile = 1 << 20;
// What a compressed binary file may unpack to.
constexpr size_t largestUnpacked = 16u << 20;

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

// The keys and values of one file, as the framework's properties reader would hold them: in the
// order of their first appearance, a later value of the same key replacing the earlier one. Read
// in one pass (the framework's own reader looks every key up among all before it, which takes
// minutes for a file of 100,000 keys).
struct Entries
{
    enum class State
    {
        absent,     // no file (or a link to nothing)
        read,       // read; a file the framework would read as empty has no entries
        unreadable, // not a regular file, too large, or damaged so that the framework cannot take it
    };
    State state = State::absent;
    bool regular = false; // a regular file is there (readable or not)
    std::vector<std::pair<juce::String, juce::String>> items;
    std::unordered_map<std::string, size_t> index;
    // When only one key is wanted (a reader), only its value is kept.
    const juce::String* only = nullptr;

    bool wanted (const juce::String& key) const { return key.isNotEmpty() && (only == nullptr || key == *only); }

    void set (const juce::String& key, const juce::String& value)
    {
        if (! wanted (key))
            return;
        if (only != nullptr)
        {
            items.assign (1, { key, value });
            return;
        }
        const auto [at, added] = index.emplace (key.toStdString(), items.size());
        if (added)
            items.emplace_back (key, value);
        else
            items[at->second].second = value;
    }
    const juce::String* find (const juce::String& key) const
    {
        if (only != nullptr)
            return items.empty() || items.front().first != key ? nullptr : &items.front().second;
        const auto at = index.find (key.toStdString());
        return at != index.end() ? &items[at->second].second : nullptr;
    }
};

// The framework's binary layout: a count, then zero-terminated key and value texts (a text cut off
// by the end of the data ends there).
void readBinary (const char* p, const char* end, Entries& entries)
{
    if (end - p < 4)
        return;
    int n = (int) juce::ByteOrder::littleEndianInt (p);
    p += 4;
    auto text = [&p, end] {
        const char* start = p;
        const auto* zero = static_cast<const char*> (std::memchr (p, 0, (size_t) (end - p)));
        p = zero != nullptr ? zero + 1 : end;
        return std::make_pair (start, zero != nullptr ? zero : end);
    };
    const std::string only = entries.only != nullptr ? entries.only->toStdString() : std::string();
    while (--n >= 0 && p < end)
    {
        const auto [key, keyEnd] = text();
        const auto [value, valueEnd] = text();
        // Without making texts of the keys that are not wanted.
        if (entries.only != nullptr && ((size_t) (keyEnd - key) != only.size() || std::memcmp (key, only.data(), only.size()) != 0))
            continue;
        entries.set (juce::String::fromUTF8 (key, (int) (keyEnd - key)), juce::String::fromUTF8 (value, (int) (valueEnd - value)));
    }
}

bool readXml (const void* data, size_t size, Entries& entries)
{
    if (! xmlReaderCanTakeData (data, size))
        return false;
    const auto xml = juce::parseXMLIfTagMatches (juce::String::createStringFromData (data, (int) size), "PROPERTIES");
    if (xml == nullptr)
        return true; // the framework reads nothing from it either
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = value->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        if (auto* stored = value->getFirstChildElement())
        {
            if (needsLineEnding (*stored, false))
                return false;
            if (entries.wanted (name))
                entries.set (name, stored->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        }
        else
            entries.set (name, value->getStringAttribute ("val"));
    }
    return true;
}

// Opened without waiting (a pipe would block an ordinary open until someone writes to it) and
// judged by what was opened, so nothing can be swapped in between looking and reading.
Entries readEntries (const juce::File& file, const juce::String* only = nullptr)
{
    Entries entries;
    entries.only = only;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        entries.state = errno == ENOENT || errno == ENOTDIR ? Entries::State::absent : Entries::State::unreadable;
        return entries;
    }
    juce::MemoryBlock data;
    struct stat st {};
    entries.state = Entries::State::unreadable;
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode))
    {
        entries.regular = true;
        if (st.st_size <= largestFile)
        {
            // One byte more than the limit is asked for: a file that grew meanwhile is too large too.
            data.setSize ((size_t) largestFile + 1);
            size_t got = 0;
            for (;;)
            {
                const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    if (n == 0 && got <= (size_t) largestFile)
                        entries.state = Entries::State::read;
                    break;
                }
                got += (size_t) n;
                if (got == data.getSize())
                    break;
            }
            data.setSize (got);
        }
    }
    ::close (fd);
    if (entries.state != Entries::State::read)
        return entries;

    // As the framework tries them: its binary formats by their magic numbers, then XML.
    const int magic = data.getSize() >= 4 ? (int) juce::ByteOrder::littleEndianInt (data.getData()) : 0;
    const auto* bytes = static_cast<const char*> (data.getData());
    if (magic == (int) juce::ByteOrder::littleEndianInt ("PROP"))
        readBinary (bytes + 4, bytes + data.getSize(), entries);
    else if (magic == (int) juce::ByteOrder::littleEndianInt ("CPRP"))
    {
        juce::MemoryInputStream packed (bytes + 4, data.getSize() - 4, false);
        juce::GZIPDecompressorInputStream gzip (packed);
        juce::MemoryBlock unpacked;
        char chunk[8192];
        for (int n; (n = gzip.read (chunk, (int) sizeof (chunk))) > 0;)
        {
            if (unpacked.getSize() + (size_t) n > largestUnpacked)
            {
                entries.state = Entries::State::unreadable;
                return entries;
            }
            unpacked.append (chunk, (size_t) n);
        }
        const auto* plain = static_cast<const char*> (unpacked.getData());
        readBinary (plain, plain + unpacked.getSize(), entries);
    }
    else if (! readXml (data.getData(), data.getSize(), entries))
    {
        entries = {};
        entries.state = Entries::State::unreadable;
        entries.regular = true;
    }
    return entries;
}

// Where a write goes: through symbolic links (a preference file kept among one's dotfiles) to the
// file they point at, which is then replaced in its own folder.
juce::File throughLinks (juce::File file)
{
    for (int hops = 0; hops < 40; ++hops)
    {
        const auto path = file.getFullPathName();
        char target[4096];
        const auto n = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        if (n <= 0)
            break;
        target[n] = '\0';
        const auto text = juce::String::fromUTF8 (target, (int) n);
        file = text.startsWithChar ('/') ? juce::File (text) : file.getParentDirectory().getChildFile (text);
    }
    return file;
}

// Read, change one key and write back under an advisory lock on a file beside the preference
// file, so that two plug-ins (in two hosts, say) changing two keys at once keep both changes.
// Writers hold it for the few milliseconds of one read and one write; readers never wait for it
// (the file is replaced in one step, so they see the old or the new file, whole). A lock held
// for longer than two seconds (a writer stopped in a debugger) is not waited for any further.
class WriteLock
{
public:
    explicit WriteLock (const juce::File& file)
    {
        const auto lockFile = file.getSiblingFile ("." + file.getFileName() + ".lock");
        fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        for (int attempt = 0; attempt < 2000; ++attempt)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            ::usleep (1000);
        }
    }
    ~WriteLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

private:
    int fd = -1;
    JUCE_DECLARE_NON_COPYABLE (WriteLock)
};

// The text the framework writes for these entries (as juce::PropertiesFile saves them).
juce::MemoryBlock xmlText (const Entries& entries)
{
    juce::XmlElement doc ("PROPERTIES");
    // Added from the last, each at the front: appending walks the whole list every time.
    for (auto it = entries.items.rbegin(); it != entries.items.rend(); ++it)
    {
        auto* e = new juce::XmlElement ("VALUE");
        e->setAttribute ("name", it->first);
        // A value that is XML is stored as an element, as the framework does; text its XML reader
        // cannot take stays an attribute.
        std::unique_ptr<juce::XmlElement> element;
        if (it->second.containsChar ('<') && xmlReaderCanTake (it->second))
            element = juce::parseXML (it->second);
        if (element != nullptr)
            e->addChildElement (element.release());
        else
            e->setAttribute ("val", it->second);
        doc.prependChildElement (e);
    }
    juce::MemoryOutputStream out;
    doc.writeTo (out, {});
    return out.getMemoryBlock();
}

// Replaces `file` with `data` in one step: written beside it under a temporary name, made durable,
// then renamed over it, keeping the permissions of the file it replaces.
bool replaceFile (const juce::File& file, const juce::MemoryBlock& data)
{
    auto pattern = file.getSiblingFile ("." + file.getFileName().substring (0, 200) + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return false;
    struct stat old {};
    const mode_t umaskNow = ::umask (0);
    ::umask (umaskNow);
    bool ok = ::fchmod (fd, ::stat (file.getFullPathName().toRawUTF8(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~umaskNow)) == 0;
    const auto* p = static_cast<const char*> (data.getData());
    for (size_t left = data.getSize(); ok && left > 0;)
    {
        const auto n = ::write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
        {
            p += n;
            left -= (size_t) n;
        }
    }
    ok = ::fsync (fd) == 0 && ok;
    ok = ::close (fd) == 0 && ok;
    ok = ok && ::rename (pattern.c_str(), file.getFullPathName().toRawUTF8()) == 0;
    if (! ok)
        ::unlink (pattern.c_str());
    return ok;
}

// The value of `key` in the file of these options; nothing for a missing key or an unreadable file.
std::optional<juce::String> readKey (const juce::PropertiesFile::Options& options, const juce::String& key)
{
    const auto entries = readEntries (options.getDefaultFile(), &key);
    if (const auto* value = entries.find (key))
        return *value;
    return std::nullopt;
}

// As juce::PropertySet reads them.
bool readBool (const juce::PropertiesFile::Options& options, const juce::String& key, bool fallback)
{
    const auto value = readKey (options, key);
    return value ? value->getIntValue() != 0 : fallback;
}

double readDouble (const juce::PropertiesFile::Options& options, const juce::String& key, double fallback)
{
    const auto value = readKey (options, key);
    return value ? value->getDoubleValue() : fallback;
}

// Sets one key of the shared file. A file that cannot be read starts afresh; one that is no
// regular file (a pipe, a device) is left alone, and the write fails. A failed write is not
// reported: the value in memory stays as set.
void writeShared (const juce::String& key, const juce::var& value)
{
    const auto file = throughLinks (helpSettingsOptions().getDefaultFile());
    if (! file.getParentDirectory().createDirectory())
        return;
    const WriteLock lock (file);
    auto entries = readEntries (file);
    if (entries.state == Entries::State::unreadable)
    {
        if (! entries.regular)
            return;
        entries = {};
    }
    juce::PropertySet asText; // the framework's text for the value
    asText.setValue (key, value);
    const auto text = asText.getValue (key);
    if (const auto* old = entries.find (key); old != nullptr && *old == text && entries.state == Entries::State::read)
        return;
    entries.set (key, text);
    replaceFile (file, xmlText (entries));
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

bool preferencesReadable (const juce::File& file)
{
    return readEntries (file).state != Entries::State::unreadable;
}

std::unique_ptr<juce::PropertiesFile> openSharedPreferences()
{
    const auto options = helpSettingsOptions();
    const auto file = throughLinks (options.getDefaultFile());
    const auto entries = readEntries (file);
    if (entries.state == Entries::State::unreadable)
    {
        if (! entries.regular) // nothing to read and nothing that may be replaced
            return std::make_unique<juce::PropertiesFile> (juce::File(), options);
        file.deleteFile(); // nothing in it can be read: it starts afresh
    }
    // On the file itself, so that saving replaces it and keeps a link to it.
    return std::make_unique<juce::PropertiesFile> (file, options);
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

    helpCached = readBool (helpSettingsOptions(), "help", true);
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
    return readBool (helpSettingsOptions(), "truePeak", false);
}

void setTruePeakPreferred (bool on)
{
    writeShared ("truePeak", on);
}

double preferredScale()
{
    return limitScale (readDouble (helpSettingsOptions(), "scale", 1.0));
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
    const bool olderDark = family::readBool (options ("Wendrel", "Wendrel"), key, false);
    dark = family::readBool (options ("Orrin Vale", "Plugins"), key, olderDark);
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
