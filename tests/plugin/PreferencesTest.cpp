#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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

TEST_F (PreferencesTest, HelpIsCachedForHalfASecondAndTheSwitchRefreshesIt)
{
    EXPECT_TRUE (family::helpOn());
    write ("Orrin Vale", "Plugins", "help", false);
    EXPECT_TRUE (family::helpOn()); // within 500 ms of the last read
    juce::Thread::sleep (600);
    EXPECT_FALSE (family::helpOn());

    family::setHelpOn (true);
    EXPECT_TRUE (family::helpOn()); // at once, although the last read was recent
    juce::PropertiesFile f (family::helpSettingsOptions());
    EXPECT_TRUE (f.getBoolValue ("help", false));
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

    // A damaged value reads as the default, and is never written.
    for (const char* text : { "nan", "-nan", "NaN" })
    {
        juce::PropertiesFile f (family::helpSettingsOptions());
        f.setValue ("scale", text);
        ASSERT_TRUE (f.save());
        EXPECT_DOUBLE_EQ (family::preferredScale(), 1.0) << text;
    }
    family::setPreferredScale (1.3);
    family::setPreferredScale (std::nan (""));
    EXPECT_DOUBLE_EQ (family::preferredScale(), 1.3);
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
