// tarnel-render's factory presets: --list-presets, --preset NAME before the options that set
// parameters, and a clear refusal of a name there is not.
#include <gtest/gtest.h>

#include "tests/common/ScratchFolder.h"
#include "plugin/FactoryPresets.h"
#include "tests/host/HostFixture.h"

namespace
{
struct Run
{
    int code = -1;
    juce::String out;
};

// The tool's standard output and error together (the child's streams are read as one).
Run render (const juce::StringArray& args)
{
    juce::ChildProcess child;
    juce::StringArray all { TARNEL_RENDER_TOOL };
    all.addArray (args);
    Run r;
    if (! child.start (all, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.out = child.readAllProcessOutput();
    if (child.waitForProcessToFinish (60000))
        r.code = (int) child.getExitCode();
    return r;
}

class RenderPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host::framework();
        folder = testsupport::makeScratchFolder ("tarnel-render-presets");
        ASSERT_TRUE (folder.isDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The state the tool writes for these arguments.
    juce::MemoryBlock toolState (juce::StringArray args)
    {
        const auto file = folder.getChildFile ("tool.state");
        file.deleteFile();
        args.addArray ({ "--save-state", file.getFullPathName() });
        const auto r = render (args);
        EXPECT_EQ (r.code, 0) << r.out;
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::File folder;
};

juce::MemoryBlock stateOf (ThrackAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST_F (RenderPresets, ListsEveryPresetWithWhatItDoes)
{
    const auto r = render ({ "--list-presets" });
    ASSERT_EQ (r.code, 0) << r.out;
    juce::StringArray lines;
    lines.addLines (r.out.trimEnd());
    ASSERT_EQ (lines.size(), (int) thrack::factoryPresets().size()) << r.out;
    for (size_t i = 0; i < thrack::factoryPresets().size(); ++i)
    {
        const auto& preset = thrack::factoryPresets()[i];
        EXPECT_TRUE (lines[(int) i].startsWith (preset.name + "  ")) << lines[(int) i];
        EXPECT_TRUE (lines[(int) i].endsWith (preset.description)) << lines[(int) i];
    }
}

// The tool's plug-in ends up exactly as a processor set to the preset, then to the options given
// after it (whichever order they are typed in), by the full name or the short form.
TEST_F (RenderPresets, PresetComesFirstThenTheOptionsOverIt)
{
    const auto* preset = thrack::findFactoryPreset (juce::String::fromUTF8 ("Snare \xe2\x80\x93 more crack"));
    ASSERT_NE (preset, nullptr);

    ThrackAudioProcessor plain;
    thrack::applyFactoryPreset (plain, *preset);
    ThrackAudioProcessor tweaked;
    thrack::applyFactoryPreset (tweaked, *preset);
    host::setPlain (tweaked, "thrack", -20.0f);
    host::setPlain (tweaked, "air", 1.0f);

    struct Case { juce::StringArray args; ThrackAudioProcessor* expected; };
    for (const auto& c : { Case { { "--preset", preset->name }, &plain },
                           Case { { "--preset=snare-more-crack" }, &plain },
                           Case { { "--preset", "SNARE MORE CRACK" }, &plain },
                           Case { { "--preset", preset->name, "--thrack", "-20", "--air" }, &tweaked },
                           Case { { "--thrack", "-20", "--air", "--preset", preset->name }, &tweaked } })
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        EXPECT_TRUE (toolState (c.args) == stateOf (*c.expected));
    }

    // every preset, by the name hosts show
    for (const auto& p : thrack::factoryPresets())
    {
        ThrackAudioProcessor expected;
        thrack::applyFactoryPreset (expected, p);
        EXPECT_TRUE (toolState ({ "--preset", p.name }) == stateOf (expected)) << p.name;
    }
}

TEST_F (RenderPresets, AnUnknownNameListsTheNamesAndWritesNothing)
{
    // the name is checked before any file is opened: the input need not even exist
    const auto input = folder.getChildFile ("in.wav"), output = folder.getChildFile ("out.wav");
    struct Case { juce::StringArray args; const char* says; };
    for (const auto& c : { Case { { "--preset", "Snare - more cowbell" }, "no such factory preset" },
                           Case { { "--preset", " " }, "needs a name" },
                           Case { { "--preset", "kick-more-punch", "--state", input.getFullPathName() }, "give one of them" } })
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        auto args = c.args;
        args.addArray ({ input.getFullPathName(), "-o", output.getFullPathName(), "--save-state", folder.getChildFile ("s").getFullPathName() });
        const auto r = render (args);
        EXPECT_EQ (r.code, 2) << r.out;
        EXPECT_TRUE (r.out.contains (c.says)) << r.out;
        if (juce::String (c.says) == "no such factory preset")
        {
            for (const auto& p : thrack::factoryPresets())
                EXPECT_TRUE (r.out.contains ("\"" + p.name + "\"")) << p.name;
        }
        EXPECT_FALSE (output.exists());
        EXPECT_FALSE (folder.getChildFile ("s").exists());
    }
}
