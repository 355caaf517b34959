#include "family/LevelMeter.h"
#include "family/Preferences.h"
#include "common/UiSupport.h"
#include "FakeIoHost.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
using family::LevelMeter;

constexpr int titleY = 58;
// With the default layout at 290 high: bars from y 106 (0 dB) to 276 (-60 dB), 170 pixels.
constexpr float barTop = 106.0f, barH = 170.0f;
float yOf (float dB) { return barTop + barH - juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f) * barH; }

float dbOf (float linear) { return 20.0f * std::log10 (linear); }

// A block that is silent but for one sample per channel at the given magnitude.
juce::AudioBuffer<float> spikes (std::vector<float> peaks, int n = 256)
{
    juce::AudioBuffer<float> b ((int) peaks.size(), n);
    b.clear();
    for (int c = 0; c < (int) peaks.size(); ++c)
        b.setSample (c, n / 2, peaks[(size_t) c]);
    return b;
}

// Puts threads on different processors of those the process may use, so two threads of a test
// really run side by side however busy the machine is; gives the first thread its processors back
// at the end.
class SideBySide
{
public:
    SideBySide()
    {
        CPU_ZERO (&allowed);
        if (sched_getaffinity (0, sizeof (allowed), &allowed) == 0)
            for (unsigned i = 0; i < (unsigned) CPU_SETSIZE; ++i)
                if (CPU_ISSET (i, &allowed))
                    cpus.push_back (i);
    }
    ~SideBySide() { pthread_setaffinity_np (pthread_self(), sizeof (allowed), &allowed); }

    bool possible() const { return cpus.size() >= 2; }

    // The calling thread onto the processor for its place (0 or 1).
    void pin (int place) const
    {
        if (! possible())
            return;
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpus[(size_t) place], &one);
        pthread_setaffinity_np (pthread_self(), sizeof (one), &one);
    }

private:
    cpu_set_t allowed;
    std::vector<unsigned> cpus;
};

class LevelMeterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The meter is driven tick by tick from here; its own timer never gets to run.
        meter.stopTimer();
        meter.setSize (64, 290);
    }

    void feed (std::vector<float> peaks, int n = 256) { host.stage.feedMeter (host.stage.inTap, spikes (std::move (peaks), n)); }
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            meter.timerCallback();
    }
    void press (float y) { meter.mouseDown (uitest::mouseAt (meter, 20.0f, y)); }

    uitest::TempHome home; // the meter reads and writes the shared preference file
    uitest::FakeIoHost host;
    LevelMeter meter { host, false };
};

TEST_F (LevelMeterTest, BarsFallHoldLinesWaitTwoSecondsAndTheNumberStays)
{
    feed ({ 0.5f, 0.25f });
    ticks (1);
    const float p[2] = { dbOf (0.5f), dbOf (0.25f) };
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ (meter.getBar (c), p[c]);
        EXPECT_FLOAT_EQ (meter.getHold (c), p[c]);
    }
    EXPECT_FLOAT_EQ (meter.getPeakSoFar(), 0.5f);

    // The host stops: no samples reach the tap any more.
    for (int k = 1; k <= 200; ++k)
    {
        ticks (1);
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (testing::Message() << "tick " << k << " channel " << c);
            ASSERT_NEAR (meter.getBar (c), std::max (p[c] - 1.2f * (float) k, -120.0f), 1.0e-3f);
            ASSERT_NEAR (meter.getHold (c), k <= 60 ? p[c] : std::max (p[c] - 0.6f * (float) (k - 60), -120.0f), 1.0e-3f);
        }
    }
    EXPECT_FLOAT_EQ (meter.getPeakSoFar(), 0.5f);

    // A later, quieter peak takes the fallen bar and hold line but not the number; a louder one
    // takes all three at once.
    feed ({ 0.1f, 0.1f });
    ticks (1);
    EXPECT_FLOAT_EQ (meter.getBar (0), dbOf (0.1f));
    EXPECT_FLOAT_EQ (meter.getHold (0), dbOf (0.1f));
    EXPECT_FLOAT_EQ (meter.getPeakSoFar(), 0.5f);
    feed ({ 1.5f, 0.0f });
    ticks (1);
    EXPECT_FLOAT_EQ (meter.getBar (0), dbOf (1.5f));
    EXPECT_FLOAT_EQ (meter.getPeakSoFar(), 1.5f);
}

// A host may hand over an infinite sample: it reads as +120 dB, lights the clip mark, and the bar
// and the hold line fall back from there as from any loud peak.
TEST_F (LevelMeterTest, AnInfiniteSampleFallsBackLikeAnyLoudPeak)
{
    feed ({ std::numeric_limits<float>::infinity(), 0.5f });
    ticks (1);
    EXPECT_FLOAT_EQ (meter.getBar (0), 120.0f);
    EXPECT_EQ (meter.getClipTicks(), 90);
    ticks (61 + 400);
    EXPECT_FLOAT_EQ (meter.getBar (0), -120.0f);
    EXPECT_LT (meter.getHold (0), -60.0f);
    EXPECT_EQ (LevelMeter::peakText (meter.getPeakSoFar()), "120.0");
}

TEST (LevelMeterText, LoudestPeakSoFar)
{
    const struct
    {
        float linear;
        const char* text;
    } cases[] = { { 0.0f, "-inf" }, { 0.00001f, "-inf" }, { 0.0000101f, "-99.9" }, { 0.5f, "-6.0" },
                  { 0.69f, "-3.2" },  { 1.0f, "0.0" },      { 1.19f, "1.5" } };
    for (const auto& c : cases)
        EXPECT_EQ (LevelMeter::peakText (c.linear), c.text) << c.linear;
}

TEST_F (LevelMeterTest, ClipMarkLightsForNinetyTicks)
{
    feed ({ 0.5f, 1.0001f });
    ticks (1);
    EXPECT_EQ (meter.getClipTicks(), 90);
    ticks (89);
    EXPECT_EQ (meter.getClipTicks(), 1);
    ticks (1);
    EXPECT_EQ (meter.getClipTicks(), 0);

    // Three samples in a row flat at full scale are a clip too, also across two blocks.
    juce::AudioBuffer<float> a (1, 4), b (1, 4);
    a.clear();
    b.clear();
    a.setSample (0, 3, 0.9995f);
    b.setSample (0, 0, -0.9995f);
    b.setSample (0, 1, 0.9995f);
    host.stage.feedMeter (host.stage.inTap, a);
    host.stage.feedMeter (host.stage.inTap, b);
    ticks (1);
    EXPECT_EQ (meter.getClipTicks(), 90);
}

// Presses are told apart by their height alone: the mode word switches the detector and starts the
// readings again, the number only starts them again, anything else does nothing.
TEST_F (LevelMeterTest, PressesOnTheModeWordAndOnTheNumber)
{
    const struct
    {
        float dy;
        bool switches, resets;
    } cases[] = { { 12.9f, false, false }, { 13.0f, true, true },  { 26.9f, true, true },
                  { 27.0f, false, true },  { 45.9f, false, true }, { 46.0f, false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "titleY + " << c.dy);
        feed ({ 1.0001f, 0.5f });
        ticks (1);
        const bool flagBefore = host.stage.truePeak.load();
        const float bar0 = meter.getBar (0);

        press ((float) titleY + c.dy);

        EXPECT_EQ (host.stage.truePeak.load(), c.switches ? ! flagBefore : flagBefore);
        EXPECT_EQ (family::truePeakPreferred(), host.stage.truePeak.load()); // stored for the family
        EXPECT_EQ (meter.getPeakSoFar(), c.resets ? 0.0f : 1.0001f);
        EXPECT_EQ (meter.getClipTicks(), c.resets ? 0 : 90);
        EXPECT_FLOAT_EQ (meter.getHold (0), c.resets ? -70.0f : dbOf (1.0001f));
        EXPECT_FLOAT_EQ (meter.getHold (1), c.resets ? -70.0f : dbOf (0.5f));
        EXPECT_EQ (meter.getBar (0), bar0); // the bars are never reset
    }
}

// A choice made in another instance (here: written to the shared file behind the meter's back)
// reaches the stage's detector flag on every 20th tick, and not before.
TEST_F (LevelMeterTest, DetectorFollowsTheSharedPreferenceEveryTwentyTicks)
{
    family::setTruePeakPreferred (true);
    ticks (19);
    EXPECT_FALSE (host.stage.truePeak.load());
    ticks (1);
    EXPECT_TRUE (host.stage.truePeak.load());

    family::setTruePeakPreferred (false);
    ticks (19);
    EXPECT_TRUE (host.stage.truePeak.load());
    ticks (1);
    EXPECT_FALSE (host.stage.truePeak.load());
    EXPECT_EQ (home.dir.findChildFiles (juce::File::findFiles, true, "Plugins.settings").size(), 1);
}

TEST_F (LevelMeterTest, MonoShowsOneBarAndStillUpdatesTheOther)
{
    feed ({ 0.5f });
    ticks (1);
    EXPECT_EQ (meter.getChannelCount(), 1);
    EXPECT_FLOAT_EQ (meter.getBar (0), dbOf (0.5f));
    EXPECT_FLOAT_EQ (meter.getBar (1), -120.0f);

    const auto image = uitest::render (meter);
    const auto& pal = meter.getLook().palette();
    const int y = (int) yOf (-30.0f);
    EXPECT_TRUE (uitest::pixelNear (image, 17 + 4, y, pal.accent, 2));
    // Where the second slot would be, only the background gradient shows.
    const auto backdrop = pal.background.interpolatedWith (pal.panel, ((float) y + 0.5f) / 290.0f);
    EXPECT_TRUE (uitest::pixelNear (image, 28 + 4, y, backdrop, 3));

    feed ({ 0.5f, 0.5f });
    ticks (1);
    EXPECT_EQ (meter.getChannelCount(), 2);
}

TEST_F (LevelMeterTest, FollowsTheThemeWithinOneTick)
{
    EXPECT_FALSE (meter.getLook().isDark());
    host.dark = true;
    ticks (1);
    EXPECT_TRUE (meter.getLook().isDark());
    host.dark = false;
    ticks (1);
    EXPECT_FALSE (meter.getLook().isDark());
}

// The input meter at a known state: bars at -30 dB under hold lines at -12 dB, the clip mark lit;
// then the output meter with nothing, in both themes.
TEST_F (LevelMeterTest, DrawsBarHoldLineAndClipMarkInBothThemes)
{
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        host.dark = dark;
        uitest::FakeIoHost otherHost;
        otherHost.dark = dark;
        otherHost.stage.truePeak.store (true); // "true pk" in accent
        LevelMeter output (otherHost, true);
        output.stopTimer();
        output.setSize (64, 290);
        output.timerCallback();

        const float m12 = std::pow (10.0f, -12.0f / 20.0f), m30 = std::pow (10.0f, -30.0f / 20.0f);
        feed ({ m12, m12 });
        ticks (1);
        for (int k = 0; k < 20; ++k) // the bars fall to -30 and stay there; the hold lines wait
        {
            feed ({ m30, m30 });
            ticks (1);
        }
        host.stage.inTap.clip.store (true);
        feed ({ m30, m30 });
        ticks (1);
        ASSERT_NEAR (meter.getBar (1), -30.0f, 1.0e-3f);
        ASSERT_NEAR (meter.getHold (1), -12.0f, 1.0e-3f);
        ASSERT_EQ (meter.getLook().isDark(), dark);

        const auto image = uitest::render (meter);
        const juce::String theme (dark ? "dark" : "light");
        uitest::writePng (uitest::render (meter, 3.0f), "level-meter-in-" + theme + "@3x");
        uitest::writePng (uitest::render (output, 3.0f), "level-meter-out-" + theme + "@3x");
        const auto& pal = meter.getLook().palette();

        for (const int bx : { 17, 28 })
        {
            const int cx = bx + 4;
            const int barTopY = (int) std::ceil (yOf (-30.0f));
            EXPECT_TRUE (uitest::pixelNear (image, cx, barTopY + 1, pal.accent, 2));      // top of the bar
            EXPECT_TRUE (uitest::pixelNear (image, cx, 270, pal.accent, 2));              // its foot
            EXPECT_TRUE (uitest::pixelNear (image, cx, barTopY - 3, pal.track, 2));       // the slot above it
            EXPECT_TRUE (uitest::pixelNear (image, cx, (int) yOf (-12.0f),                // the hold line
                                            pal.track.overlaidWith (pal.text.withAlpha ((juce::uint8) 0xE6)), 3));
            EXPECT_TRUE (uitest::pixelNear (image, cx, (int) barTop - 5, pal.alert, 2));  // the clip mark
            EXPECT_TRUE (uitest::pixelNear (image, bx - 2, 200, pal.background.interpolatedWith (pal.panel, 200.5f / 290.0f), 3));
        }

        // The output meter: bars from x 26 and 37, no level, the clip mark unlit over the gradient;
        // its mode word in the accent.
        const auto outImage = uitest::render (output);
        const auto& outPal = output.getLook().palette();
        EXPECT_TRUE (uitest::pixelNear (outImage, 30, 200, outPal.track, 2));
        const auto dimBehind = outPal.background.interpolatedWith (outPal.panel, 101.5f / 290.0f);
        EXPECT_TRUE (uitest::pixelNear (outImage, 30, (int) barTop - 5, dimBehind.overlaidWith (outPal.textDim.withAlpha ((juce::uint8) 0x40)), 3));
        EXPECT_TRUE (uitest::pixelNear (outImage, 41, (int) barTop - 5, dimBehind.overlaidWith (outPal.textDim.withAlpha ((juce::uint8) 0x40)), 3));
        int orange = 0; // the accent is far redder than blue; the greys of the palette are not
        for (int y = titleY + 14; y < titleY + 26; ++y)
            for (int x = 14; x < 57; ++x)
            {
                const auto px = outImage.getPixelAt (x, y);
                orange += (int) px.getRed() - (int) px.getBlue() > 60 ? 1 : 0;
            }
        EXPECT_GT (orange, 20);

        press ((float) titleY + 30.0f); // back to a fresh number for the other theme
        ticks (100);
    }
}

// A tick asks to repaint only the words and the bars, and only when what they show has changed.
// Painting just what was asked, tick after tick, must leave the same picture as painting the whole
// meter afresh, at any scale.
TEST (LevelMeterRepaint, OnlyWhatChangedAndThePictureStaysWhole)
{
    uitest::TempHome home;
    for (const float scale : { 1.0f, 2.5f, 0.7f })
    {
        SCOPED_TRACE (testing::Message() << "scale " << scale);
        uitest::FakeIoHost host;
        LevelMeter meter (host, false);
        meter.stopTimer();
        meter.setSize (64, 290);
        meter.setVisible (true);
        auto* spy = new uitest::RepaintSpy();
        meter.setCachedComponentImage (spy); // the meter owns it from here

        // As a window scaled by the factor would draw it (a snapshot would scale each way by its own
        // rounded factor).
        const auto paintWhole = [&] {
            juce::Image image (juce::Image::ARGB, (int) std::ceil (64.0f * scale), (int) std::ceil (290.0f * scale), true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            meter.paintEntireComponent (g, false);
            return image;
        };
        auto canvas = paintWhole();
        int ticksAsking = 0;
        const auto tick = [&] {
            spy->clear();
            meter.timerCallback();
            if (spy->asked.isEmpty() && ! spy->all)
                return;
            ++ticksAsking;
            const juce::RectangleList<int> asked = spy->all ? juce::RectangleList<int> (meter.getLocalBounds()) : spy->asked;
            // A window repaints whole screen pixels: each asked area grows to the pixels it touches.
            // What lies behind the meter comes first, as in a window: here, nothing.
            juce::RectangleList<int> pixels;
            for (const auto& r : asked)
                pixels.add (r.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer());
            for (const auto& r : pixels)
                canvas.clear (r);
            juce::Graphics g (canvas);
            g.reduceClipRegion (pixels);
            g.addTransform (juce::AffineTransform::scale (scale));
            meter.paintEntireComponent (g, false);
        };
        const auto samePicture = [&]() -> testing::AssertionResult {
            const auto fresh = paintWhole();
            int differing = 0;
            juce::Point<int> first;
            for (int y = 0; y < fresh.getHeight(); ++y)
                for (int x = 0; x < fresh.getWidth(); ++x)
                    if (fresh.getPixelAt (x, y) != canvas.getPixelAt (x, y) && differing++ == 0)
                        first = { x, y };
            if (differing == 0)
                return testing::AssertionSuccess();
            return testing::AssertionFailure() << differing << " pixels differ from a whole paint, the first at " << first.toString();
        };

        for (int k = 0; k < 60; ++k)
        {
            const float level = 0.05f + 0.9f * (float) ((k * 7) % 11) / 10.0f;
            if (k >= 30 && k < 40)
                host.stage.feedMeter (host.stage.inTap, spikes ({ level })); // mono for a while
            else
                host.stage.feedMeter (host.stage.inTap, spikes ({ level, k == 12 ? 1.0001f : level * 0.5f }));
            if (k == 45)
                host.stage.truePeak.store (true); // as the other meter's click would
            if (k == 50)
                host.dark = true;
            tick();
            if (k % 10 == 9)
            {
                EXPECT_TRUE (samePicture()) << "after tick " << k;
            }
        }
        EXPECT_EQ (ticksAsking, 60);

        // Silence: the bars and hold lines fall out of sight, the clip mark goes out, the number
        // stays; then nothing changes and nothing is repainted. A falling bar or hold line repaints
        // a band a few rows deep around it, not the whole bar.
        for (int k = 0; k < 250; ++k)
        {
            tick();
            if (k < 20)
            {
                EXPECT_FALSE (spy->all);
                EXPECT_LE (spy->asked.getNumRectangles(), 4) << "silent tick " << k; // bar tops and hold lines
                for (const auto& r : spy->asked)
                    EXPECT_LE (r.getHeight(), 16) << "silent tick " << k;
            }
        }
        EXPECT_TRUE (samePicture());
        ticksAsking = 0;
        for (int k = 0; k < 30; ++k)
            tick();
        EXPECT_EQ (ticksAsking, 0);
    }
}

// The audio thread and the meter at once. Round by round, one thread feeds a block to the tap
// while this one ticks the meter; a second tick follows once the block is in. Each block is louder
// than what the bar shows before it, so the bar reveals which tick took the block's peak: it must
// be exactly one of the two, never neither (lost) and never both (counted twice). Block lengths
// and start delays vary so the tick lands everywhere in the feeding, including between the peak
// going in and the samples being counted.
TEST (LevelMeterThreads, EveryBlockPeakIsShownExactlyOnce)
{
    uitest::TempHome home;
    uitest::FakeIoHost host;
    LevelMeter meter (host, true);
    meter.stopTimer();

    constexpr int rounds = 20000;
    constexpr int steps = 19; // levels -57, -54, ... -3 dB, then the bars fall out of sight
    std::mt19937 rng (7);
    std::vector<juce::AudioBuffer<float>> blocks;
    std::vector<int> delays, tickDelays;
    blocks.reserve (rounds);
    for (int r = 0; r < rounds; ++r)
    {
        const float level = -57.0f + 3.0f * (float) (r % steps);
        const int n = 16 + (int) (rng() % 1009);
        auto& b = blocks.emplace_back (2, n);
        b.clear();
        b.setSample (0, (int) (rng() % (unsigned) n), std::pow (10.0f, level / 20.0f));
        b.setSample (1, (int) (rng() % (unsigned) n), -std::pow (10.0f, (level - 1.5f) / 20.0f));
        delays.push_back ((int) (rng() % 2000));
        tickDelays.push_back ((int) (rng() % 4000));
    }

    // Each round starts with both threads running: the feeder says it has started before this thread
    // goes on, then each waits its own short while before feeding or ticking.
    std::atomic<int> go { -1 }, started { -1 }, fed { -1 };
    const auto waitFor = [] (std::atomic<int>& a, int r) {
        for (int spin = 0; a.load() < r; ++spin)
            if (spin % 100000 == 99999)
                std::this_thread::yield();
    };
    const auto pause = [] (int n) {
        for (volatile int spin = 0; spin < n; ++spin)
        {
        }
    };
    const SideBySide cores;
    cores.pin (0);
    std::thread feeder ([&] {
        cores.pin (1);
        for (int r = 0; r < rounds; ++r)
        {
            waitFor (go, r);
            started.store (r);
            pause (delays[(size_t) r]);
            host.stage.feedMeter (host.stage.outTap, blocks[(size_t) r]);
            fed.store (r);
        }
    });

    int lost = 0, twice = 0, inFirst = 0, inSecond = 0;
    for (int r = 0; r < rounds; ++r)
    {
        if (r % steps == 0)
            for (int k = 0; k < 60; ++k)
                meter.timerCallback();

        const float level = -57.0f + 3.0f * (float) (r % steps);
        const float before[2] = { meter.getBar (0), meter.getBar (1) };
        go.store (r);
        waitFor (started, r);
        pause (tickDelays[(size_t) r]);
        meter.timerCallback();
        const float first[2] = { meter.getBar (0), meter.getBar (1) };
        waitFor (fed, r);
        meter.timerCallback();
        const float second[2] = { meter.getBar (0), meter.getBar (1) };

        for (int c = 0; c < 2; ++c)
        {
            const float shown = level - 1.5f * (float) c;
            const bool firstTook = std::abs (first[c] - shown) < 1.0e-3f;
            const bool firstFell = std::abs (first[c] - std::max (before[c] - 1.2f, -120.0f)) < 1.0e-3f;
            const bool secondTook = std::abs (second[c] - shown) < 1.0e-3f;
            const bool secondFell = std::abs (second[c] - (first[c] - 1.2f)) < 1.0e-3f;
            if (firstTook && secondFell)
                ++inFirst;
            else if (firstFell && secondTook)
                ++inSecond;
            else if (firstTook && secondTook)
                ++twice;
            else
            {
                if (++lost <= 5)
                    ADD_FAILURE() << "round " << r << " channel " << c << ": bar " << before[c] << " -> " << first[c]
                                  << " -> " << second[c] << " for a block at " << shown << " dB";
            }
        }
        EXPECT_EQ (host.stage.outTap.count.load(), 0);
    }
    feeder.join();

    EXPECT_EQ (lost, 0);
    EXPECT_EQ (twice, 0);
    EXPECT_EQ (inFirst + inSecond, 2 * rounds);
    // Both orders happened, so the tick did meet the feeding at different points.
    if (cores.possible())
    {
        EXPECT_GT (inFirst, rounds / 20);
        EXPECT_GT (inSecond, rounds / 20);
    }
}

// Runs in a process of its own with VA_PICTURE set (the flag is read once per process): ctest's
// ui_tests_picture.
TEST (LevelMeterPicture, SqueezesLoudLevelsAndNeverLightsTheClipMark)
{
    if (! LevelMeter::pictureMode())
        GTEST_SKIP() << "needs VA_PICTURE in the environment (ctest runs it as ui_tests_picture)";

    uitest::TempHome home;
    uitest::FakeIoHost host;
    LevelMeter meter (host, false);
    meter.stopTimer();
    meter.setSize (64, 290);

    const float squeezed0 = -14.0f + 10.0f * (1.0f - std::exp (-1.4f)); // about -6.47 dB
    host.stage.feedMeter (host.stage.inTap, spikes ({ 1.0f, 0.1f }));
    meter.timerCallback();
    EXPECT_NEAR (meter.getBar (0), squeezed0, 1.0e-4f);
    EXPECT_NEAR (meter.getBar (1), -20.0f, 1.0e-4f); // below the knee nothing changes
    EXPECT_EQ (LevelMeter::peakText (meter.getPeakSoFar()), "-6.5");

    // Ever louder, never past -4 dB; over full scale, still no clip mark.
    host.stage.feedMeter (host.stage.inTap, spikes ({ 1000.0f, 1.0001f }));
    meter.timerCallback();
    EXPECT_GT (meter.getBar (0), -4.5f);
    EXPECT_LT (meter.getBar (0), -4.0f);
    EXPECT_LT (meter.getPeakSoFar(), std::pow (10.0f, -4.0f / 20.0f));
    EXPECT_EQ (meter.getClipTicks(), 0);
}
} // namespace
