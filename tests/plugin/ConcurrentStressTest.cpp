// The processor as a busy host drives it: an audio thread with blocks of random length and
// automation on every block, a second thread saving and restoring state in a loop, and the message
// thread opening and closing the editor with its meters running, all at once. Seconds from
// TARNEL_STRESS_SECONDS (3 by default).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "family/ExactlyEqual.h"
#include "plugin/PluginProcessor.h"

namespace
{
using Clock = std::chrono::steady_clock;

double stressSeconds()
{
    if (const char* s = std::getenv ("TARNEL_STRESS_SECONDS"))
        if (const double v = std::atof (s); v > 0.0)
            return v;
    return 3.0;
}

// What one block put into the output tap: its length, and per channel its peak and its sum of
// squares as the tap computes them.
struct BlockStats
{
    int n = 0;
    float peak[2] = { 0.0f, 0.0f };
    float sumSq[2] = { 0.0f, 0.0f };
};

// One reading of a tap by exchange, in the meters' order, with the range of blocks it may cover:
// every block finished before it began is in it or in an earlier reading; no block started after
// it ended is.
struct Reading
{
    int count = 0;
    float peak[2] = { 0.0f, 0.0f };
    float sumSq[2] = { 0.0f, 0.0f };
    long long doneBefore = 0, startedAfter = 0;
};

Reading takeReading (family::IoStage::MeterTap& tap)
{
    Reading r;
    r.count = tap.count.exchange (0);
    tap.clip.exchange (false);
    for (int c = 0; c < 2; ++c)
    {
        r.peak[c] = tap.peak[c].exchange (0.0f);
        r.sumSq[c] = tap.sumSq[c].exchange (0.0f);
    }
    return r;
}

// The tap's contract for one field: the readings split the blocks into consecutive runs, each
// block in exactly one, and each reading holds what its run adds up to (count: the sum; peak: the
// largest; sum of squares: the float sum in block order). `fold` adds one block to a run's value.
template <typename Value, typename Get, typename Fold>
bool runsMatch (const std::vector<Reading>& readings, const std::vector<BlockStats>& blocks, long long first, long long last,
                Get get, Fold fold)
{
    std::set<long long> ends { first }; // where the runs so far may end
    for (const auto& r : readings)
    {
        std::set<long long> next;
        for (long long start : ends)
        {
            Value v {};
            for (long long b = start; b <= r.startedAfter; ++b)
            {
                if (b > start)
                    v = fold (v, blocks[(size_t) (b - 1 - first)]);
                if (b >= r.doneBefore && family::exactlyEqual (v, get (r)))
                    next.insert (b);
            }
        }
        if (next.empty())
            return false;
        ends.swap (next);
    }
    return ends.count (last) == 1;
}

struct Identity
{
    int mode;
    bool gainMatch;
    int dark; // -1: no "darkMode" in the state
    bool operator== (const Identity& o) const { return mode == o.mode && gainMatch == o.gainMatch && dark == o.dark; }
};

// A saved state read back: it must be a whole one, each value within its range.
bool parseState (const juce::MemoryBlock& block, Identity& id)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr || ! xml->hasTagName ("STATE"))
        return false;
    struct Range { const char* id; float low, high; };
    const Range ranges[] = { { "mode", 0, 4 }, { "amount", 0, 100 }, { "thrack", -100, 100 }, { "air", 0, 1 }, { "inGain", -24, 24 },
                             { "outGain", -24, 24 }, { "gainMatch", 0, 1 }, { "bypass", 0, 1 }, { "delta", 0, 1 } };
    int found = 0;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        for (const auto& range : ranges)
            if (param->getStringAttribute ("id") == range.id)
            {
                const double v = param->getDoubleAttribute ("value", -1000.0);
                if (! (v >= range.low && v <= range.high))
                    return false;
                ++found;
                if (juce::String (range.id) == "mode")
                    id.mode = (int) v;
                if (juce::String (range.id) == "gainMatch")
                    id.gainMatch = v > 0.5;
            }
    id.dark = xml->hasAttribute ("darkMode") ? (xml->getBoolAttribute ("darkMode") ? 1 : 0) : -1;
    return found == 9;
}
// Lets the message thread hold another thread still for a moment, at a point of its loop where it
// is between two host calls.
struct Holdable
{
    std::atomic<bool> request { false }, held { false };

    void restIfAsked (const std::atomic<bool>& stop)
    {
        if (! request.load())
            return;
        held = true;
        while (request.load() && ! stop.load())
            std::this_thread::yield();
        held = false;
    }
    void hold()
    {
        request = true;
        while (! held.load())
            std::this_thread::yield();
    }
    void release()
    {
        request = false;
        while (held.load())
            std::this_thread::yield();
    }
};
} // namespace

TEST (ConcurrentStress, AudioStateAndEditorAtOnce)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const double seconds = stressSeconds();
    ThrackAudioProcessor p;
    p.prepareToPlay (48000.0, 4096);

    // The states the second thread restores differ in what the host does not automate: the
    // voicing, gain match and the theme stored with the instance.
    std::vector<std::pair<juce::MemoryBlock, Identity>> saved;
    for (int k = 0; k < 8; ++k)
    {
        const Identity id { k % 5, k % 2 == 1, k % 3 - 1 };
        auto set = [&p] (const char* pid, float plain) {
            auto* param = p.parameters.getParameter (pid);
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        };
        set ("mode", (float) id.mode);
        set ("gainMatch", id.gainMatch ? 1.0f : 0.0f);
        if (id.dark < 0)
            p.parameters.state.removeProperty ("darkMode", nullptr);
        else
            p.parameters.state.setProperty ("darkMode", id.dark == 1, nullptr);
        juce::MemoryBlock block;
        p.getStateInformation (block);
        saved.emplace_back (block, id);
    }
    p.setStateInformation (saved[0].first.getData(), (int) saved[0].first.getSize());

    std::atomic<bool> stop { false };
    Holdable audioHold;
    std::atomic<long long> blocksStarted { 0 }, blocksDone { 0 };
    std::atomic<long> nonFinite { 0 }, restores { 0 }, saves { 0 }, badStates { 0 }, prepares { 0 };
    constexpr size_t logSize = 1 << 18;
    std::vector<BlockStats> log (logSize); // by block number, modulo its size

    // The audio thread: random lengths from 0 to 4096, the host's automation before every block,
    // now and then a new preparation (by the host, never during a block).
    std::thread audio ([&] {
        const char* automated[] = { "thrack", "amount", "inGain", "outGain", "bypass", "delta", "air" };
        juce::Random rng (5);
        juce::AudioBuffer<float> buffer (2, 4096);
        juce::MidiBuffer midi;
        family::IoStage shadow; // the tap arithmetic on a private tap, for the block's own figures
        family::IoStage::MeterTap own;
        long long clock = 0;
        while (! stop.load())
        {
            audioHold.restIfAsked (stop);
            const int pick = rng.nextInt (100);
            const int n = pick < 3 ? 0 : pick < 6 ? 1 : 1 + rng.nextInt (4096);
            for (int k = 1 + rng.nextInt (3); --k >= 0;)
                p.parameters.getParameter (automated[rng.nextInt (7)])->setValueNotifyingHost (rng.nextFloat());
            if (rng.nextInt (2000) == 0)
            {
                const double rates[] = { 44100.0, 48000.0, 96000.0 };
                p.prepareToPlay (rates[rng.nextInt (3)], 4096);
                ++prepares;
            }

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            for (int i = 0; i < n; ++i, ++clock)
            {
                const double t = (double) clock / 48000.0;
                const float v = (float) (0.9 * std::exp (-std::fmod (t, 0.2) * 25.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 70.0 * t));
                view.setSample (0, i, v);
                view.setSample (1, i, rng.nextFloat() * 0.2f - 0.1f);
            }
            const long long index = blocksStarted.load();
            blocksStarted = index + 1;
            p.processBlock (view, midi);

            BlockStats stats;
            stats.n = n;
            if (n > 0)
            {
                shadow.feedMeter (own, view);
                for (int c = 0; c < 2; ++c)
                {
                    stats.peak[c] = own.peak[c].exchange (0.0f);
                    stats.sumSq[c] = own.sumSq[c].exchange (0.0f);
                    for (int i = 0; i < n; ++i)
                        if (! std::isfinite (view.getSample (c, i)))
                            ++nonFinite;
                }
            }
            log[(size_t) index % logSize] = stats;
            blocksDone = index + 1;
        }
    });

    // The host's other thread: saves, and restores one of the saved states, over and over. Nothing
    // else changes what tells the states apart, so each save is the state restored last, whole.
    juce::String firstBad;
    std::thread state ([&] {
        juce::Random rng (7);
        Identity current = saved[0].second;
        auto bad = [&] (const juce::String& what) {
            if (badStates++ == 0)
                firstBad = what;
        };
        auto describe = [] (const Identity& id) {
            return "mode " + juce::String (id.mode) + ", match " + juce::String ((int) id.gainMatch) + ", dark " + juce::String (id.dark);
        };
        while (! stop.load())
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            ++saves;
            Identity id {};
            if (! parseState (block, id))
                bad ("an unreadable save: " + block.toBase64Encoding());
            else if (! (id == current))
                bad ("saved " + describe (id) + " after restoring " + describe (current));
            if (rng.nextInt (4) == 0 && saved.size() < 64)
                saved.emplace_back (block, id); // only this thread touches the list from now on

            const auto& [restore, expected] = saved[(size_t) rng.nextInt ((int) saved.size())];
            p.setStateInformation (restore.getData(), (int) restore.getSize());
            ++restores;
            current = expected;
            const bool dark = expected.dark < 0 ? p.theme.dark : expected.dark == 1;
            const Identity now { (int) p.parameters.getRawParameterValue ("mode")->load(),
                                 p.parameters.getRawParameterValue ("gainMatch")->load() > 0.5f, p.theme.isDark() ? 1 : 0 };
            if (now.mode != expected.mode || now.gainMatch != expected.gainMatch || (now.dark == 1) != dark)
                bad ("restoring " + describe (expected) + " gave " + describe (now));
        }
    });

    // Deadlock watch: each of the three threads must keep moving (the audio thread only stands
    // still while this test holds it for a moment at a block boundary).
    std::atomic<long> messageTicks { 0 };
    std::thread watchdog ([&] {
        long last[3] = { -1, -1, -1 };
        Clock::time_point moved[3] = { Clock::now(), Clock::now(), Clock::now() };
        const char* names[3] = { "audio", "state", "message" };
        while (! stop.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const long now[3] = { (long) blocksStarted.load(), restores.load(), messageTicks.load() };
            for (int k = 0; k < 3; ++k)
            {
                if (now[k] != last[k] || audioHold.held.load())
                    last[k] = now[k], moved[k] = Clock::now();
                else if (Clock::now() - moved[k] > std::chrono::seconds (30))
                {
                    std::fprintf (stderr, "the %s thread has not moved for 30 s: deadlock\n", names[k]);
                    std::abort();
                }
            }
        }
    });

    // What the family's strip and meters ask on their timer ticks, asked here too so that it runs
    // against the other threads whichever editor is open.
    family::IoHost& ioHost = p;
    auto pump = [&] (int ms) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        ioHost.ioDark();
        ioHost.ioStage().matchDbShown.load();
        ++messageTicks;
    };

    // The message thread: the editor open for a while with its meters reading the taps; then,
    // with it closed, a stretch in which this thread reads the output tap as a meter does and
    // checks that every block went into exactly one reading.
    juce::Random rng (9);
    long editorOpenings = 0, windows = 0, readings = 0, brokenWindows = 0;
    const auto end = Clock::now() + std::chrono::duration<double> (seconds);
    while (Clock::now() < end)
    {
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
            if (editor == nullptr)
            {
                ADD_FAILURE() << "no editor";
                break;
            }
            ++editorOpenings;
            for (int k = 0, ticks = 1 + rng.nextInt (8); k < ticks; ++k)
            {
                pump (20);
                // Drawn as a window would be, from what the other threads are changing meanwhile.
                if (k == 0 && editor->getWidth() > 0 && editor->getHeight() > 0)
                    editor->createComponentSnapshot (editor->getLocalBounds());
            }
            p.editorBeingDeleted (editor.get()); // as a host's window does before it deletes the editor
        }

        audioHold.hold();
        takeReading (p.io.inTap);
        takeReading (p.io.outTap);
        const long long first = blocksDone.load();
        audioHold.release();

        std::vector<Reading> taken;
        for (int k = 0, count = 5 + rng.nextInt (40); k < count; ++k)
        {
            pump (1);
            Reading r;
            const long long before = blocksDone.load();
            takeReading (p.io.inTap);
            r = takeReading (p.io.outTap);
            r.doneBefore = before;
            r.startedAfter = blocksStarted.load();
            taken.push_back (r);
        }

        audioHold.hold();
        const long long last = blocksDone.load();
        Reading final = takeReading (p.io.outTap);
        final.doneBefore = final.startedAfter = last;
        taken.push_back (final);
        if (last - first >= (long long) logSize)
        {
            ADD_FAILURE() << "more blocks in one stretch than the log holds";
            audioHold.release();
            break;
        }
        std::vector<BlockStats> blocks;
        for (long long b = first; b < last; ++b)
            blocks.push_back (log[(size_t) b % logSize]);
        audioHold.release();

        auto check = [&] (bool ok, const char* field) {
            if (! ok && brokenWindows++ == 0)
                ADD_FAILURE() << "the output tap's " << field << " lost or doubled a block in stretch " << windows;
        };
        check (runsMatch<int> (taken, blocks, first, last, [] (const Reading& r) { return r.count; },
                               [] (int v, const BlockStats& s) { return v + s.n; }),
               "count");
        for (int c = 0; c < 2; ++c)
        {
            check (runsMatch<float> (taken, blocks, first, last, [c] (const Reading& r) { return r.peak[c]; },
                                     [c] (float v, const BlockStats& s) { return s.peak[c] > 0.0f ? std::max (v, s.peak[c]) : v; }),
                   c == 0 ? "peak[0]" : "peak[1]");
            check (runsMatch<float> (taken, blocks, first, last, [c] (const Reading& r) { return r.sumSq[c]; },
                                     [c] (float v, const BlockStats& s) { return family::exactlyEqual (s.sumSq[c], 0.0f) ? v : v + s.sumSq[c]; }),
                   c == 0 ? "sumSq[0]" : "sumSq[1]");
        }
        ++windows;
        readings += (long) taken.size();
    }

    stop = true;
    audio.join();
    state.join();
    watchdog.join();

    std::printf ("stress %.1f s: %lld blocks, %ld preparations, %ld saves, %ld restores, %ld editor openings, "
                 "%ld tap readings checked in %ld stretches\n",
                 seconds, blocksDone.load(), prepares.load(), saves.load(), restores.load(), editorOpenings, readings, windows);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (badStates.load(), 0) << firstBad;
    EXPECT_EQ (brokenWindows, 0);
    EXPECT_GT (blocksDone.load(), 100);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GT (editorOpenings, 1);
}
