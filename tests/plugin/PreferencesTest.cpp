#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "family/Preferences.h"
#include "plugin/PluginProcessor.h"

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
