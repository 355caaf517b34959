// What the open editor costs the message thread: the editor in a desktop window at a given scale,
// the demo drum loop playing through the processor on an audio thread in real time, and the
// message thread's own CPU time over a stretch of seconds. Also how long opening the window takes.
//
//   xvfb-run -a build/bench/editor_cpu [--scale 2.5] [--seconds 10] [--stop meters|all]
//
// --stop stops the meters' timers, or every timer of the editor, for a comparison.

#include <chrono>
#include <cstdio>
#include <thread>

#include <time.h>

#include "family/ScalingEditor.h"
#include "plugin/PluginProcessor.h"
#include "tests/common/VirtualDisplay.h"
#include "tools/render/Demo.h"

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// The message loop as an application runs it, waiting for events rather than polling for them
// (a loop with a time limit polls every millisecond, which would be counted here): half a second
// to settle, then the measured stretch. Returns the thread's CPU seconds and the wall seconds.
std::pair<double, double> measureMessageLoop (double seconds)
{
    struct Phases : juce::Timer
    {
        double cpu = 0.0, wall = 0.0;
        bool measuring = false;
        void timerCallback() override
        {
            if (! measuring)
            {
                measuring = true;
                cpu = threadCpuSeconds();
                wall = nowMs();
                return;
            }
            stopTimer();
            cpu = threadCpuSeconds() - cpu;
            wall = (nowMs() - wall) * 0.001;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    } phases;
    juce::Timer::callAfterDelay (500, [&phases, seconds] { phases.timerCallback(); phases.startTimer ((int) (seconds * 1000.0)); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    return { phases.cpu, phases.wall };
}
} // namespace

int main (int argc, char** argv)
{
    double scale = 1.0, seconds = 10.0;
    juce::String stop;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        if (option == "--scale")
            scale = std::atof (argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atof (argv[i + 1]);
        else if (option == "--stop")
            stop = argv[i + 1];
    }

    // A private home: the window opens at the scale written here and stores its own on closing.
    auto home = juce::File::createTempFile ("tarnel-cpu");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    uitest::prepareVirtualDisplay();
    {
        juce::ScopedJuceInitialiser_GUI framework;
        {
            juce::PropertiesFile prefs (family::helpSettingsOptions());
            prefs.setValue ("scale", scale);
            prefs.saveIfNeeded();
        }

        constexpr int block = 256;
        constexpr double fs = render::demoSampleRate;
        ThrackAudioProcessor processor;
        processor.prepareToPlay (fs, block);
        const auto loop = render::makeDemoLoop();

        std::atomic<bool> quit { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            int at = 0;
            auto due = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds ((long long) (1.0e6 * block / fs));
            while (! quit.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, loop.getSample (c, (at + i) % loop.getNumSamples()));
                at = (at + block) % loop.getNumSamples();
                processor.processBlock (buffer, midi);
                due += period;
                std::this_thread::sleep_until (due);
            }
        });

        // Opening: building the editor, and until its window is drawn; the first time in a process
        // also loads the typefaces, so the window opens twice.
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        for (const char* which : { "first opening", "reopening" })
        {
            if (editor != nullptr)
            {
                processor.editorBeingDeleted (editor.get());
                editor.reset();
            }
            const double t0 = nowMs();
            editor.reset (processor.createEditorIfNeeded());
            const double built = nowMs();
            editor->addToDesktop (0);
            editor->setVisible (true);
            editor->getPeer()->performAnyPendingRepaintsNow();
            std::printf ("%s: %.1f ms to build the editor, %.1f ms until its window is drawn\n", which, built - t0, nowMs() - t0);
        }

        // For comparison: the same window with the meters' timers stopped, or all of the editor's.
        if (auto* scaling = dynamic_cast<family::ScalingEditor*> (editor.get()); scaling != nullptr && stop.isNotEmpty())
        {
            scaling->getInputMeter()->stopTimer();
            scaling->getOutputMeter()->stopTimer();
            if (stop == "all")
            {
                scaling->getStrip()->stopTimer();
                if (auto* contentTimer = dynamic_cast<juce::Timer*> (scaling->getContent()))
                    contentTimer->stopTimer();
            }
        }
        const auto [cpu, wall] = measureMessageLoop (seconds);

        std::printf ("window %d x %d (scale %.2f)\n", editor->getWidth(), editor->getHeight(), scale);
        std::printf ("message thread: %.3f s CPU over %.1f s = %.2f %% of one core\n", cpu, wall, 100.0 * cpu / wall);

        processor.editorBeingDeleted (editor.get());
        editor.reset();
        quit.store (true);
        audio.join();
    }
    home.deleteRecursively();
    return 0;
}
