#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Instruction counts under callgrind, where valgrind is there and can run this build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TARNEL_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define TARNEL_SANITIZED 1
 #endif
#endif
#if __has_include(<valgrind/callgrind.h>) && ! defined(TARNEL_SANITIZED)
 #include <valgrind/callgrind.h>
 #define TARNEL_HAVE_CALLGRIND 1
#endif

#include "family/Preferences.h"
#include "plugin/PluginProcessor.h"

extern char** environ;

namespace
{
// Each test gets an empty home folder of its own, so the preference files start out absent.
class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = juce::File::createTempFile ("tarnel-home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { home.deleteRecursively(); }

    static void write (const juce::String& folder, const juce::String& app, const juce::String& key, const juce::var& v)
    {
        juce::PropertiesFile f (ThemeState::options (folder, app));
        f.setValue (key, v);
        ASSERT_TRUE (f.saveIfNeeded());
    }

    juce::File home;
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (PreferencesTest, DefaultsWithoutAnyFile)
{
    ThrackAudioProcessor p;
    EXPECT_FALSE (p.ioDark());
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_DOUBLE_EQ (family::preferredScale(), 1.0);
    EXPECT_EQ (family::helpSettingsOptions().getDefaultFile(), home.getChildFile ("Orrin Vale/Plugins.settings"));
    EXPECT_EQ (family::meterSettingsOptions().getDefaultFile(), family::helpSettingsOptions().getDefaultFile());
    EXPECT_FALSE (home.getChildFile ("Orrin Vale").exists()); // reading creates nothing
}

TEST_F (PreferencesTest, SharedFileWinsOverTheOlderProductsFile)
{
    write ("Wendrel", "Wendrel", "darkMode", true);
    {
        ThrackAudioProcessor p;
        EXPECT_TRUE (p.ioDark()); // only the older file has the key
    }
    write ("Orrin Vale", "Plugins", "darkMode", false);
    ThrackAudioProcessor p;
    EXPECT_FALSE (p.ioDark());
}

TEST_F (PreferencesTest, StoredThemeOverridesThePreferenceAndTheSwitchWritesBoth)
{
    write ("Orrin Vale", "Plugins", "darkMode", true);
    ThrackAudioProcessor p;
    ThrackAudioProcessor other;
    EXPECT_TRUE (p.ioDark());

    p.parameters.state.setProperty ("darkMode", false, nullptr);
    EXPECT_FALSE (p.ioDark());

    p.theme.toggle();
    EXPECT_TRUE (p.ioDark());
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("darkMode"));
    p.theme.toggle();
    EXPECT_FALSE (p.ioDark());
    EXPECT_TRUE (other.ioDark()); // an open instance keeps its own theme

    juce::PropertiesFile f (family::helpSettingsOptions());
    EXPECT_FALSE (f.getBoolValue ("darkMode", true));
    ThrackAudioProcessor later;
    EXPECT_FALSE (later.ioDark());
    EXPECT_FALSE (juce::PropertiesFile (ThemeState::options ("Wendrel", "Wendrel")).getFile().exists()); // never written
}

// The help cache on a hand-stepped clock: 500 ms is still cached, 501 reads the file again, also
// when the millisecond counter wraps around between two calls; the switch answers at once.
static juce::uint32 clockNow = 0;

TEST_F (PreferencesTest, HelpIsCachedForHalfASecondAndTheSwitchRefreshesIt)
{
    struct Step
    {
        juce::uint32 now;
        const char* fileValue; // written by "another instance" just before the call; nullptr: untouched
        bool expected;
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } runs[] = {
        { "plain", { { 1000, nullptr, true }, { 1200, "false", true }, { 1500, nullptr, true }, { 1501, nullptr, false } } },
        { "counter wraps", { { 0xffffff00u, "true", true }, { 0x000000f0u, "false", true }, { 0x000000f4u, nullptr, true },
                             { 0x000000f5u, nullptr, false } } },
    };

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.name);
        family::setHelpClock ([] { return clockNow; }); // forgets the cache
        for (const auto& step : run.steps)
        {
            if (step.fileValue != nullptr)
                write ("Orrin Vale", "Plugins", "help", juce::String (step.fileValue) == "true");
            clockNow = step.now;
            EXPECT_EQ (family::helpOn(), step.expected) << "at " << step.now;
        }
    }

    clockNow += 10; // the last read was 10 ms ago
    family::setHelpOn (true);
    EXPECT_TRUE (family::helpOn());
    EXPECT_TRUE (juce::PropertiesFile (family::helpSettingsOptions()).getBoolValue ("help", false));
    family::setHelpOn (false);
    EXPECT_FALSE (family::helpOn());
    family::setHelpClock (nullptr);
}

TEST_F (PreferencesTest, TruePeakAndScale)
{
    family::setTruePeakPreferred (true);
    EXPECT_TRUE (family::truePeakPreferred());
    const std::pair<double, double> scales[] = { { 5.0, 2.5 }, { 0.2, 0.7 }, { 1.3, 1.3 } };
    for (auto [stored, expected] : scales)
    {
        family::setPreferredScale (stored);
        EXPECT_DOUBLE_EQ (family::preferredScale(), expected);
    }

    // A value that is not a number reads as 0 and opens at the smallest size, as the editor does;
    // a NaN is never written.
    for (const char* text : { "nan", "-nan", "NaN", "not a number", "-inf" })
    {
        juce::PropertiesFile f (family::helpSettingsOptions());
        f.setValue ("scale", text);
        ASSERT_TRUE (f.save());
        EXPECT_DOUBLE_EQ (family::preferredScale(), 0.7) << text;
    }
    family::setPreferredScale (1.3);
    family::setPreferredScale (std::nan (""));
    EXPECT_DOUBLE_EQ (family::preferredScale(), 1.3);
}

// The framework's properties reader writes an element stored as a value back out as one line, and
// crashes on one that holds an element after text (it writes a null line ending).
TEST_F (PreferencesTest, AStoredElementThePropertiesReaderWouldCrashOnReadsAsEmpty)
{
    struct Case { const char* value; bool readable; };
    const Case cases[] = {
        { "<a>t<b><c/></b></a>", false },
        { "<a>t<b x=\"1\" y=\"2\"/></a>", false },
        { "<a>t<b>u<c/></b></a>", false },
        { "<a><b>t<c><d/></c></b></a>", false },
        { "<a>t<b/><c/></a>", true },
        { "<a>t<b>u</b>v<c/></a>", true },
        { "<a x=\"1\" y=\"2\"><b><c/></b>t</a>", true },
        { "<a>t<b x=\"1\"/></a>", true },
    };
    const auto file = family::helpSettingsOptions().getDefaultFile();
    file.getParentDirectory().createDirectory();
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (juce::String ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"truePeak\" val=\"1\"/>")
                                           + "<VALUE name=\"other\">" + c.value + "</VALUE></PROPERTIES>"));
        EXPECT_EQ (family::preferencesReadable (file), c.readable) << c.value;
        EXPECT_EQ (family::truePeakPreferred(), c.readable) << c.value;
    }
}

TEST_F (PreferencesTest, AFileTheXmlReaderWouldNeverFinishReadsAsEmptyAndIsWrittenAfresh)
{
    const auto damaged = "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"darkMode\" val=\"1\"/><?x?>y</PROPERTIES>";
    for (auto options : { family::helpSettingsOptions(), ThemeState::options ("Wendrel", "Wendrel") })
    {
        options.getDefaultFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (options.getDefaultFile().replaceWithText (damaged));
    }
    EXPECT_FALSE (family::preferencesReadable (family::helpSettingsOptions().getDefaultFile()));
    ThrackAudioProcessor p;
    EXPECT_FALSE (p.ioDark());
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_DOUBLE_EQ (family::preferredScale(), 1.0);

    family::setTruePeakPreferred (true);
    EXPECT_TRUE (family::preferencesReadable (family::helpSettingsOptions().getDefaultFile()));
    EXPECT_TRUE (family::truePeakPreferred());

    // Opened to read and write (as the scaling editor keeps "scale"): started afresh as well.
    ASSERT_TRUE (family::helpSettingsOptions().getDefaultFile().replaceWithText (damaged));
    EXPECT_FALSE (family::openSharedPreferences()->containsKey ("darkMode"));
}

namespace
{
// Runs this test binary again, as a child process, on one test of this file with `env` added
// (under the command `prefix`, if given).
// The emulator this build for another processor runs under (TARNEL_EMULATOR, e.g. qemu-aarch64),
// or empty when it runs natively.
std::string emulator()
{
    const char* e = std::getenv ("TARNEL_EMULATOR");
    return e != nullptr ? e : "";
}

// Starts one test of this suite in a child process (under the emulator too, where this runs
// emulated), after `prefix` (a program that runs it) if one is given.
pid_t spawnSelf (const char* test, const std::vector<std::string>& env, std::vector<std::string> prefix = {})
{
    if (prefix.empty() && ! emulator().empty())
        prefix.push_back (emulator());
    prefix.push_back (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString());
    prefix.push_back (std::string ("--gtest_filter=PreferencesTest.") + test);
    std::vector<char*> argv;
    for (auto& a : prefix)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    std::vector<std::string> all (env);
    for (char** e = environ; *e != nullptr; ++e)
        all.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& e : all)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    pid_t pid = -1;
    return ::posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

int exitCodeOf (pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

juce::File sharedFile()
{
    return family::helpSettingsOptions().getDefaultFile();
}
} // namespace

// Whatever sits at the place of either file, reading returns at once with the defaults: the
// framework's own reader waits for ever on a pipe and reads a link to /dev/zero until memory runs
// out. A write leaves what is not a regular file alone.
TEST_F (PreferencesTest, WhatIsNoRegularFileOfAtMostOneMegabyteReadsAsEmpty)
{
    const auto shared = sharedFile(), older = ThemeState::options ("Wendrel", "Wendrel").getDefaultFile();
    const auto darkXml = [] (size_t padding) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"darkMode\" val=\"1\"/>\n  <VALUE name=\"truePeak\" val=\"1\"/>\n"
               "  <!--" + std::string (padding, '.') + "-->\n</PROPERTIES>\n";
    };
    const size_t plain = darkXml (0).size();
    const size_t limit = 1 << 20;
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        bool readable; // and dark
    };
    const Case cases[] = {
        { "a pipe", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); }, false },
        { "a link to a pipe", [this] (const juce::File& f) {
              const auto fifo = home.getChildFile ("fifo-" + f.getFileName());
              ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
              ASSERT_EQ (::symlink (fifo.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0); }, false },
        { "a link to /dev/zero", [] (const juce::File& f) { ASSERT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); }, false },
        { "a link to /dev/urandom", [] (const juce::File& f) { ASSERT_EQ (::symlink ("/dev/urandom", f.getFullPathName().toRawUTF8()), 0); }, false },
        { "a folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); }, false },
        { "1 MB + 1 byte", [&] (const juce::File& f) { const auto t = darkXml (limit + 1 - plain); ASSERT_TRUE (f.replaceWithData (t.data(), t.size())); }, false },
        { "1 MB exactly", [&] (const juce::File& f) { const auto t = darkXml (limit - plain); ASSERT_TRUE (f.replaceWithData (t.data(), t.size())); }, true },
        { "a link to a file", [this, &darkXml] (const juce::File& f) {
              const auto target = home.getChildFile ("dotfiles/" + f.getFileName());
              target.getParentDirectory().createDirectory();
              const auto t = darkXml (0);
              ASSERT_TRUE (target.replaceWithData (t.data(), t.size()));
              ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0); }, true },
    };
    for (const auto& c : cases)
        for (bool inOlder : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.name << (inOlder ? " as the older file" : " as the shared file"));
            home.getChildFile ("Orrin Vale").deleteRecursively();
            home.getChildFile ("Wendrel").deleteRecursively();
            home.getChildFile ("dotfiles").deleteRecursively();
            for (const auto& f : home.findChildFiles (juce::File::findFiles, false, "fifo-*"))
                f.deleteFile();
            const auto& at = inOlder ? older : shared;
            at.getParentDirectory().createDirectory();
            c.make (at);

            EXPECT_EQ (family::preferencesReadable (at), c.readable);
            ThrackAudioProcessor p;
            EXPECT_EQ (p.ioDark(), c.readable);
            EXPECT_EQ (family::truePeakPreferred(), c.readable && ! inOlder);
            EXPECT_DOUBLE_EQ (family::preferredScale(), 1.0);
            family::setHelpClock (nullptr);
            EXPECT_TRUE (family::helpOn());
            if (inOlder || c.readable)
                continue;

            // Written: nothing to replace but a pipe or a device, so nothing is written.
            struct stat before {}, after {};
            ASSERT_EQ (::lstat (at.getFullPathName().toRawUTF8(), &before), 0);
            family::setPreferredScale (1.5);
            ASSERT_EQ (::lstat (at.getFullPathName().toRawUTF8(), &after), 0);
            if (juce::String (c.name).startsWith ("1 MB"))
            {
                EXPECT_DOUBLE_EQ (family::preferredScale(), 1.5) << "a regular file that cannot be read starts afresh";
                continue;
            }
            EXPECT_EQ (after.st_mode & S_IFMT, before.st_mode & S_IFMT);
            EXPECT_EQ (after.st_ino, before.st_ino);
            EXPECT_DOUBLE_EQ (family::preferredScale(), 1.0);
        }
    struct stat zero {};
    ASSERT_EQ (::stat ("/dev/zero", &zero), 0);
    EXPECT_TRUE (S_ISCHR (zero.st_mode));
}

// A dotfiles folder keeps the real file and links it into place: a write changes the file the link
// points at, in its own folder, and the link stays.
TEST_F (PreferencesTest, AWriteGoesThroughASymbolicLinkAndKeepsIt)
{
    const auto link = sharedFile();
    const auto target = home.getChildFile ("dotfiles/orrin/Plugins.settings");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    link.getParentDirectory().createDirectory();
    {
        juce::PropertiesFile f (target, family::helpSettingsOptions());
        f.setValue ("darkMode", true);
        f.setValue ("another plug-in's key", "kept");
        ASSERT_TRUE (f.save());
    }
    ::chmod (target.getFullPathName().toRawUTF8(), 0600);
    ASSERT_EQ (::symlink ("../dotfiles/orrin/Plugins.settings", link.getFullPathName().toRawUTF8()), 0);

    family::setTruePeakPreferred (true);
    ThrackAudioProcessor p;
    p.theme.toggle();

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), target);
    juce::PropertiesFile f (target, family::helpSettingsOptions());
    EXPECT_TRUE (f.getBoolValue ("truePeak"));
    EXPECT_FALSE (f.getBoolValue ("darkMode", true));
    EXPECT_EQ (f.getValue ("another plug-in's key"), "kept");
    struct stat st {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    // Nothing but the lock is left beside the file.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ (link.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*.settings*"), 1);
    EXPECT_TRUE (family::openSharedPreferences()->getBoolValue ("truePeak"));
}

// Two plug-ins in two processes change two keys at nearly the same time, a hundred times each:
// each finds its own key as it left it before every change, and both last values are kept.
TEST_F (PreferencesTest, TwoProcessesChangingTwoKeysLoseNoChange)
{
    if (const char* key = std::getenv ("TARNEL_PREFERENCE_WRITER"))
    {
        // The child's side: the parent's home, and one key.
        const juce::String parentHome (std::getenv ("TARNEL_PREFERENCE_HOME"));
        ::setenv ("HOME", parentHome.toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", (parentHome + "/.config").toRawUTF8(), 1);
        const bool help = juce::String (key) == "help";
        int lost = 0;
        for (int i = 0; i < 100; ++i)
        {
            const bool v = i % 2 == 0;
            if (i > 0 && juce::PropertiesFile (family::helpSettingsOptions()).getBoolValue (key, ! v) != ! v)
                ++lost;
            if (help)
                family::setHelpOn (v);
            else
                family::setTruePeakPreferred (v);
        }
        std::fflush (stdout);
        std::_Exit (lost);
    }

    family::setHelpOn (true);
    family::setTruePeakPreferred (true);
    const std::string homeVar = "TARNEL_PREFERENCE_HOME=" + home.getFullPathName().toStdString();
    const pid_t a = spawnSelf ("TwoProcessesChangingTwoKeysLoseNoChange", { "TARNEL_PREFERENCE_WRITER=help", homeVar });
    const pid_t b = spawnSelf ("TwoProcessesChangingTwoKeysLoseNoChange", { "TARNEL_PREFERENCE_WRITER=truePeak", homeVar });
    EXPECT_EQ (exitCodeOf (a), 0) << "changes of \"help\" undone by the other process";
    EXPECT_EQ (exitCodeOf (b), 0) << "changes of \"truePeak\" undone by the other process";
    juce::PropertiesFile f (family::helpSettingsOptions());
    EXPECT_FALSE (f.getBoolValue ("help", true));
    EXPECT_FALSE (f.getBoolValue ("truePeak", true));
}

namespace
{
// A shared file of `keys` keys before "truePeak" (on): as the framework writes XML, or in its
// binary layout.
void writeManyKeys (const juce::File& file, int keys, bool binary)
{
    juce::MemoryOutputStream out;
    if (binary)
    {
        out.writeInt ((int) juce::ByteOrder::littleEndianInt ("PROP"));
        out.writeInt (keys + 1);
        for (int i = 0; i < keys; ++i)
        {
            out.writeString ("k" + juce::String (i));
            out.writeString ("1");
        }
        out.writeString ("truePeak");
        out.writeString ("1");
    }
    else
    {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (int i = 0; i < keys; ++i)
            out << "<VALUE name=\"k" << i << "\" val=\"1\"/>\n";
        out << "<VALUE name=\"truePeak\" val=\"1\"/>\n</PROPERTIES>\n";
    }
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// Instructions executed by one read of the shared file, counted by callgrind in a child process
// (-1 if that could not be run).
long long instructionsOfOneRead (const juce::File& scratch)
{
    const auto out = scratch.getChildFile ("callgrind.out");
    out.deleteFile();
    const pid_t pid = spawnSelf ("ReadingIsLinearInTheNumberOfKeys",
                                 { "TARNEL_COUNTED_READ=1", "TARNEL_PREFERENCE_HOME=" + scratch.getFullPathName().toStdString() },
                                 { "valgrind", "--tool=callgrind", "--collect-atstart=no", "-q",
                                   "--callgrind-out-file=" + out.getFullPathName().toStdString() });
    if (exitCodeOf (pid) != 0)
        return -1;
    juce::StringArray lines;
    lines.addLines (out.loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("summary:") || line.startsWith ("totals:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}
} // namespace

// The framework's properties reader looks each key up among all before it, so a file of 10,000
// keys took 0.8 s to read and one of 100,000 a minute, on every read (construction, preparation,
// the editor's polls). Four times the keys must cost about four times the instructions (the
// quadratic reader costs sixteen), counted under callgrind, so the verdict is the same on any
// machine; the time of a read of 100,000 keys is printed beside it.
TEST_F (PreferencesTest, ReadingIsLinearInTheNumberOfKeys)
{
    if (std::getenv ("TARNEL_COUNTED_READ") != nullptr)
    {
        // The child's side: one counted read of the file the parent wrote.
        const juce::String parentHome (std::getenv ("TARNEL_PREFERENCE_HOME"));
        ::setenv ("HOME", parentHome.toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", (parentHome + "/.config").toRawUTF8(), 1);
#if TARNEL_HAVE_CALLGRIND
        CALLGRIND_TOGGLE_COLLECT;
#endif
        const bool on = family::truePeakPreferred();
#if TARNEL_HAVE_CALLGRIND
        CALLGRIND_TOGGLE_COLLECT;
#endif
        home.deleteRecursively();
        std::_Exit (on ? 0 : 3);
    }

    // XML as the family writes it (32,000 keys are just under the 1 MB limit) and the binary layout.
    struct Case
    {
        const char* name;
        bool binary;
        int keys;
    };
    for (const Case c : { Case { "XML", false, 8000 }, Case { "binary", true, 25000 } })
    {
        SCOPED_TRACE (c.name);
        writeManyKeys (sharedFile(), 4 * c.keys, c.binary);
        ASSERT_LE (sharedFile().getSize(), 1 << 20);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE (family::truePeakPreferred());
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        std::printf ("one read of %d keys (%s): %.1f ms\n", 4 * c.keys, c.name, ms);
        RecordProperty (std::string ("read_ms_") + c.name, juce::String (ms, 1).toStdString());

#if TARNEL_HAVE_CALLGRIND
        if (std::system ("valgrind --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "valgrind is not installed";
        if (! emulator().empty())
            GTEST_SKIP() << "run under " << emulator() << ": the valgrind installed here runs only this machine's own code";
        const auto scratch = home.getChildFile ("counted");
        ASSERT_TRUE (scratch.createDirectory());
        const auto counted = scratch.getChildFile ("Orrin Vale/Plugins.settings");
        writeManyKeys (counted, c.keys, c.binary);
        const auto small = instructionsOfOneRead (scratch);
        writeManyKeys (counted, 4 * c.keys, c.binary);
        const auto large = instructionsOfOneRead (scratch);
        scratch.deleteRecursively();
        ASSERT_GT (small, 0) << "callgrind did not count the read";
        ASSERT_GT (large, 0) << "callgrind did not count the read";
        std::printf ("instructions of one read: %lld for %d keys, %lld for %d (%s)\n", small, c.keys, large, 4 * c.keys, c.name);
        EXPECT_LT ((double) large / (double) small, 5.0) << small << " instructions for " << c.keys << " keys, " << large << " for " << 4 * c.keys;
#endif
    }
}
