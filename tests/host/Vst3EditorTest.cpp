// The built bundle's editor as a VST3 host opens it: embedded in a window on the (virtual)
// display, while the audio thread keeps playing.
//
// Each test runs its body in a child run of this binary, for two reasons. The framework reports
// leaked objects of the plug-in only when the bundle is unloaded (a line naming
// juce_LeakedObjectDetector.h), and what else it finds wrong (a look-and-feel destroyed while in
// use, a timer left running) as it happens, on the standard error output; this run reads what the
// child printed (in builds configured with TARNEL_FRAMEWORK_CHECKS; otherwise the framework prints
// none of this and only the child's own checks remain). And the child gets its private home from its start: changing HOME inside a process
// whose loaded plug-in runs threads of its own races with their reading it.

#include "HostFixture.h"

#include <thread>

namespace
{
constexpr const char* childVariable = "TARNEL_EDITOR_CHILD";

bool inChild()
{
    return std::getenv (childVariable) != nullptr;
}

// Runs one test of this suite in a child process with `home` as its home, and checks that it
// passed and that neither the plug-in nor the host complained. `prepare` may put files into home.
void runInChild (const juce::String& testName, const std::function<void (const juce::File& home)>& prepare = {})
{
    auto home = juce::File::createTempFile ("tarnel-home");
    ASSERT_TRUE (home.createDirectory());
    if (prepare)
        prepare (home);

    juce::StringArray command { "/usr/bin/env", "HOME=" + home.getFullPathName(),
                                "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                juce::String (childVariable) + "=1" };
    // A build for another processor, tested under an emulator (TARNEL_EMULATOR, e.g. qemu-aarch64),
    // starts its child under the emulator too.
    if (const char* emulator = std::getenv ("TARNEL_EMULATOR"); emulator != nullptr && *emulator != 0)
        command.add (emulator);
    command.add (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    command.add ("--gtest_filter=Vst3Editor." + testName);
    juce::ChildProcess child;
    const bool started = child.start (command);
    ASSERT_TRUE (started);
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    home.deleteRecursively();

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    // Every complaint the framework printed, in the plug-in or in the host, except the host's about
    // restarts the plug-in requests from its own message thread, which every hosted run of this
    // bundle shows, editor or not (juce_VST3PluginFormat.cpp, juce_VST3PluginFormatImpl.h in JUCE 8).
    juce::StringArray complaints;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains ("JUCE Assertion failure") && ! line.contains ("juce_VST3PluginFormat"))
            complaints.add (line);
    EXPECT_TRUE (complaints.isEmpty()) << complaints.joinIntoString ("\n");
}

juce::File sharedPreferenceFile (const juce::File& home)
{
    auto options = family::helpSettingsOptions();
    return home.getChildFile (options.getDefaultFile().getRelativePathFrom (juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
}

// Plays drum material through the plug-in on a thread of its own, as a host's audio thread does,
// for as long as the object lives.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, 256);
        thread = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            long long clock = 0;
            while (! stop.load())
            {
                host::fillDrums (buffer, clock, 48000.0);
                processor.processBlock (buffer, midi);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }
    ~AudioThread()
    {
        stop.store (true);
        thread.join();
        processor.releaseResources();
    }

    std::atomic<int> blocks { 0 };

private:
    juce::AudioProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// The host's side of an open editor: its window on the desktop, the plug-in's view attached.
std::unique_ptr<juce::AudioProcessorEditor> openOnDesktop (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    return editor;
}
} // namespace

TEST (Vst3Editor, OpensAndClosesManyTimesWhileAudioRunsWithoutLeaksOrFrameworkComplaints)
{
    if (! inChild())
        return runInChild ("OpensAndClosesManyTimesWhileAudioRunsWithoutLeaksOrFrameworkComplaints");

    auto plugin = host::loadVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    AudioThread audio (*plugin);

    for (int i = 0; i < 30; ++i)
    {
        auto editor = openOnDesktop (*plugin);
        ASSERT_NE (editor, nullptr) << i;
        EXPECT_EQ (plugin->getActiveEditor(), editor.get());
        // Long enough for the meters, the strip and the theme timer to run a few times, and for
        // the audio thread to process blocks with the editor open however busy the machine is;
        // every third opening closes at once, before any of them ran.
        if (i % 3 != 0)
        {
            const int before = audio.blocks.load();
            host::settle (120);
            while (audio.blocks.load() < before + 3)
                host::settle (5);
        }
        editor.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
    }
    host::settle (50);
}

TEST (Vst3Editor, TheHostSeesTheStoredScaleAndTheSizeItLeavesIsStored)
{
    if (! inChild())
        return runInChild ("TheHostSeesTheStoredScaleAndTheSizeItLeavesIsStored", [] (const juce::File& home) {
            host::framework(); // a property file saves on a timer
            juce::PropertiesFile prefs (sharedPreferenceFile (home), family::helpSettingsOptions());
            prefs.setValue ("scale", 1.5);
            ASSERT_TRUE (prefs.save());
        });

    auto plugin = host::loadVst3 (48000.0, 256);
    ASSERT_NE (plugin, nullptr);

    // The window opens at 70 % and grows to the stored scale once it is on screen, so that hosts
    // that keep the opening size as the smallest still let it shrink to 70 %.
    auto editor = openOnDesktop (*plugin);
    ASSERT_NE (editor, nullptr);
    host::settleUntil ([&] { return editor->getWidth() == 1062; });
    EXPECT_EQ (editor->getWidth(), 1062);
    EXPECT_EQ (editor->getHeight(), 552);

    // The host resizes the window (as its frame's corner would); the plug-in follows and keeps
    // the size for the next window.
    editor->setSize (885, 460);
    // The framework's host window answers each move of the plug-in's window with a call it posts
    // to itself, which must not outlive the window (it holds a plain pointer to it): the resize is
    // let to finish before the window closes.
    host::settle (250);
    editor.reset();
    host::settle();
    {
        juce::PropertiesFile prefs (family::helpSettingsOptions());
        EXPECT_DOUBLE_EQ (prefs.getDoubleValue ("scale", 0.0), 1.25);
    }
    editor = openOnDesktop (*plugin);
    ASSERT_NE (editor, nullptr);
    host::settleUntil ([&] { return editor->getWidth() == 885; });
    host::settle (250); // the host window's answer to the plug-in's growing, as after the resize above
    EXPECT_EQ (editor->getWidth(), 885);
    EXPECT_EQ (editor->getHeight(), 460);

    // Closed before the plug-in goes, with time for what closing set off: under JUCE 8 the plug-in's
    // messages move back to a thread of its own when the window goes, and unloading while they are
    // still pending draws the framework's complaint about its own desktop.
    editor.reset();
    host::settle();
}
