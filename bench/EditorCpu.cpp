// What the open editor costs the message thread: the editor in a desktop window at a given scale,
// the demo drum loop playing through the processor on an audio thread in real time, and the
// message thread's own CPU time over a stretch of seconds. Also how long opening the window takes.
//
//   xvfb-run -a build/bench/editor_cpu [--scale 2.5] [--seconds 10]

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
} // namespace

int main (int argc, char** argv)
{
    double scale = 1.0, seconds = 10.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        if (option == "--scale")
            scale = std::atof (argv[i + 1]);
        else if (option == "--seconds")
            seconds = std::atof (argv[i + 1]);
    }

    // A private home: the window opens at the scale written here and stores its own on closing.
    auto home = juce::File::createTempFile ("tarnel-cpu");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    uitest::prepareVirtualDisplay();
    int result = 0;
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

        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            int at = 0;
            auto due = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds ((long long) (1.0e6 * block / fs));
            while (! stop.load())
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

        const double t0 = nowMs();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        const double built = nowMs();
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->getPeer()->performAnyPendingRepaintsNow();
        const double shown = nowMs();

        // Let the window settle before measuring.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        const double cpu0 = threadCpuSeconds(), wall0 = nowMs();
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
        const double cpu = threadCpuSeconds() - cpu0, wall = (nowMs() - wall0) * 0.001;

        std::printf ("window %d x %d (scale %.2f)\n", editor->getWidth(), editor->getHeight(), scale);
        std::printf ("opening: %.1f ms to build the editor, %.1f ms until its window is drawn\n", built - t0, shown - t0);
        std::printf ("message thread: %.3f s CPU over %.1f s = %.2f %% of one core\n", cpu, wall, 100.0 * cpu / wall);

        processor.editorBeingDeleted (editor.get());
        editor.reset();
        stop.store (true);
        audio.join();
        result = 0;
    }
    home.deleteRecursively();
    return result;
}
