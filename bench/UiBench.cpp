// Message-thread cost of the two level meters and the I/O strip while a stereo 48 kHz stream plays,
// at 100 % and 250 % window scale. One iteration is one timer tick of a component followed by the
// paint of what the tick asked to have repainted, drawn with the software renderer into an image
// of the scaled size, as the window would be:
//   meter: timerCallback and its repaint (every 33 ms, about 30.3 ticks a second), on a stream of
//          drum hits;
//   strip: timerCallback and the match readout (every 125 ms, 8 ticks a second, gain match on);
//   strip/whole: the whole strip with its knobs and switches, as after a theme change (rare).
// The "core%" counter is the share of one core that the component takes at its tick rate; the
// total for a window is twice the meter's plus the strip's.
//
//   HOME=/tmp/x xvfb-run -a ui_bench [benchmark options]
//
// The bench points HOME at a temporary folder of its own in any case (the meters read the shared
// preference file every 20 ticks).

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
constexpr double meterTicksPerSecond = 1000.0 / 33.0;
constexpr double stripTicksPerSecond = 1000.0 / 125.0;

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

// Paints what the last tick asked for, as the window's next paint would.
void paintAsked (juce::Component& c, RepaintCatcher& catcher, juce::Image& canvas, double scale)
{
    if (catcher.asked.isEmpty())
        return;
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    g.reduceClipRegion (catcher.asked);
    c.paintEntireComponent (g, false);
    catcher.asked.clear();
}

juce::Image canvasFor (const juce::Component& c, double scale)
{
    return juce::Image (juce::Image::RGB, (int) std::ceil (c.getWidth() * scale), (int) std::ceil (c.getHeight() * scale), true);
}

void coreShare (benchmark::State& state, double ticksPerSecond)
{
    // Seconds per tick times ticks per second, in percent.
    state.counters["core%"] = benchmark::Counter (1.0 / (100.0 * ticksPerSecond),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void meterTick (benchmark::State& state)
{
    const double scale = (double) state.range (0) / 100.0;
    auto& r = rig();
    family::LevelMeter meter (r.processor, true);
    meter.stopTimer();
    meter.setSize (64, 290);
    meter.setVisible (true);
    auto* catcher = new RepaintCatcher();
    meter.setCachedComponentImage (catcher);
    auto canvas = canvasFor (meter, scale);
    paintAsked (meter, *catcher, canvas, scale); // the window's first paint
    size_t next = 0;

    for (auto _ : state)
    {
        replay (r.processor.io.outTap, r.stream[next]);
        next = (next + 1) % r.stream.size();
        meter.timerCallback();
        paintAsked (meter, *catcher, canvas, scale);
    }
    coreShare (state, meterTicksPerSecond);
}

void stripTick (benchmark::State& state)
{
    const double scale = (double) state.range (0) / 100.0;
    auto& r = rig();
    family::IoStrip strip (r.processor);
    strip.stopTimer();
    strip.setSize (708, 78);
    strip.setVisible (true);
    auto* catcher = new RepaintCatcher();
    strip.setCachedComponentImage (catcher);
    auto canvas = canvasFor (strip, scale);
    paintAsked (strip, *catcher, canvas, scale);

    for (auto _ : state)
    {
        strip.timerCallback();
        paintAsked (strip, *catcher, canvas, scale);
    }
    coreShare (state, stripTicksPerSecond);
}

void stripWhole (benchmark::State& state)
{
    const double scale = (double) state.range (0) / 100.0;
    auto& r = rig();
    family::IoStrip strip (r.processor);
    strip.stopTimer();
    strip.setSize (708, 78);
    auto canvas = canvasFor (strip, scale);

    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        strip.paintEntireComponent (g, false);
    }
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
