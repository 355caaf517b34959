// Message-thread cost of the two level meters and the I/O strip while a stereo 48 kHz stream plays,
// at 100 % and 250 % window scale. One iteration is one timer tick of a component followed by the
// paint of what the tick asked to have repainted, drawn with the software renderer into an image
// of the scaled size, as the window would be:
//   meter: timerCallback and its repaint (every 33 ms, about 30.3 ticks a second), on a stream of
//          drum hits;
//   strip: timerCallback and the match readout (every 125 ms, 8 ticks a second, gain match on);
//   strip/whole: the whole strip with its knobs and switches, as after a theme change (rare).
// The share of one core a component takes is its CPU time per tick times its ticks per second:
// in percent, microseconds per tick x 30.3 / 10000 for a meter and x 8 / 10000 for the strip; a
// window has two meters and one strip.
//
//   build/bench/ui_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// No window is opened. HOME points at a temporary folder of the bench's own while it runs (the
// meters read the shared preference file every 20 ticks).

#include <benchmark/benchmark.h>

#include "family/IoStrip.h"
#include "family/LevelMeter.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// What one meter tick finds in a tap: the stream's statistics since the tick before.
struct TapReading
{
    int count;
    bool clip;
    float peak[2], sumSq[2];
};

// Four seconds of a stereo drum-like stream (a decaying noise hit every 250 ms, louder on every
// fourth), fed to a tap block by block and read out at the meter's pace.
std::vector<TapReading> recordStream()
{
    family::IoStage stage;
    auto& tap = stage.outTap;
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<TapReading> readings;
    const int total = (int) (4.0 * sampleRate);
    const int perTick = (int) std::lround (sampleRate * 0.033);
    int sinceTick = 0;
    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const int t = (start + i) % 12000;
            const float level = ((start + i) / 12000) % 4 == 0 ? 1.02f : 0.4f;
            const float env = level * std::exp (-(float) t / 2400.0f);
            for (int c = 0; c < 2; ++c)
                block.setSample (c, i, env * noise (rng));
        }
        stage.feedMeter (tap, block);
        sinceTick += blockSize;
        if (sinceTick >= perTick)
        {
            sinceTick -= perTick;
            TapReading r;
            r.count = tap.count.exchange (0);
            r.clip = tap.clip.exchange (false);
            for (int c = 0; c < 2; ++c)
            {
                r.peak[c] = tap.peak[c].exchange (0.0f);
                r.sumSq[c] = tap.sumSq[c].exchange (0.0f);
            }
            readings.push_back (r);
        }
    }
    return readings;
}

// The audio thread's share, replayed: puts one reading back into the tap.
void replay (family::IoStage::MeterTap& tap, const TapReading& r)
{
    tap.channels.store (2);
    tap.count.store (r.count);
    for (int c = 0; c < 2; ++c)
    {
        tap.peak[c].store (r.peak[c]);
        tap.sumSq[c].store (r.sumSq[c]);
    }
    if (r.clip)
        tap.clip.store (true);
}

struct Rig
{
    Rig()
    {
        processor.parameters.getParameter ("gainMatch")->setValueNotifyingHost (1.0f);
        processor.io.matchDbShown.store (-2.7f);
    }
    ThrackAudioProcessor processor;
    std::vector<TapReading> stream = recordStream();
};

// Made in main, after the framework is up, and gone before it shuts down.
std::unique_ptr<Rig> theRig;
Rig& rig()
{
    return *theRig;
}

// What a tick asks to have repainted, caught the way a window would: a component with a cached
// image hands every repaint request to it.
struct RepaintCatcher : juce::CachedComponentImage
{
    juce::RectangleList<int> asked;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        asked.add ({ 0, 0, 1 << 16, 1 << 16 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        asked.add (area);
        return true;
    }
    void releaseResources() override {}
};

// A component as a window shows it: its own timer stopped (the bench ticks it), sized, visible,
// its repaint requests caught and painted into an image of the scaled size.
struct InWindow
{
    InWindow (juce::Component& c, juce::Timer& timer, int width, int height, double scaleToUse)
        : component (c), scale (scaleToUse)
    {
        timer.stopTimer();
        c.setSize (width, height);
        c.setVisible (true);
        c.setCachedComponentImage (catcher); // the component owns it from here
        canvas = juce::Image (juce::Image::RGB, (int) std::ceil (width * scale), (int) std::ceil (height * scale), true);
        paintAsked(); // the window's first paint
    }

    // What the last tick asked for, as the window's next paint would draw it.
    void paintAsked()
    {
        if (catcher->asked.isEmpty())
            return;
        paint (catcher->asked);
        catcher->asked.clear();
    }

    void paint (const juce::RectangleList<int>& area)
    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.reduceClipRegion (area);
        component.paintEntireComponent (g, false);
    }

    juce::Component& component;
    double scale;
    RepaintCatcher* catcher = new RepaintCatcher();
    juce::Image canvas;
};

double scaleOf (const benchmark::State& state)
{
    return (double) state.range (0) / 100.0;
}

// Tick after tick, each followed by the paint it asks for; the audio thread's share between ticks
// is done by beforeTick.
template <typename Ticked, typename BeforeTick>
void runTicks (benchmark::State& state, Ticked& component, int width, int height, BeforeTick&& beforeTick)
{
    InWindow window (component, component, width, height, scaleOf (state));
    for (auto _ : state)
    {
        beforeTick();
        component.timerCallback();
        window.paintAsked();
    }
}

void meterTick (benchmark::State& state)
{
    auto& r = rig();
    family::LevelMeter meter (r.processor, true);
    size_t next = 0;
    runTicks (state, meter, 64, 290, [&] {
        replay (r.processor.io.outTap, r.stream[next]);
        next = (next + 1) % r.stream.size();
    });
}

void stripTick (benchmark::State& state)
{
    family::IoStrip strip (rig().processor);
    runTicks (state, strip, 708, 78, [] {});
}

void stripWhole (benchmark::State& state)
{
    family::IoStrip strip (rig().processor);
    InWindow window (strip, strip, 708, 78, scaleOf (state));

    for (auto _ : state)
        window.paint (strip.getLocalBounds());
}

// Keeps the bench off the real user's preference file.
struct PrivateHome
{
    PrivateHome()
    {
        dir = juce::File::createTempFile ("tarnel-bench-home");
        dir.createDirectory();
        ::setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome() { dir.deleteRecursively(); }
    juce::File dir;
};
} // namespace

BENCHMARK (meterTick)->Name ("meter/tick+paint/scale%")->Arg (100)->Arg (250)->Unit (benchmark::kMicrosecond);
BENCHMARK (stripTick)->Name ("strip/tick+readout/scale%")->Arg (100)->Arg (250)->Unit (benchmark::kMicrosecond);
BENCHMARK (stripWhole)->Name ("strip/whole/scale%")->Arg (100)->Arg (250)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    PrivateHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    theRig = std::make_unique<Rig>();
    benchmark::RunSpecifiedBenchmarks();
    theRig.reset();
    benchmark::Shutdown();
    return 0;
}
