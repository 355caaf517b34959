// Counts the heap allocations made on the thread that calls processBlock while it has raised its
// flag, to prove that processBlock allocates nothing once it has run its first blocks. The flag is
// per thread: the framework's own threads (its timer thread, for one) may allocate meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "engine/fast/Builds.h"
#include "plugin/PluginProcessor.h"
#include "tests/plugin/AllocationCount.h"

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 };

void* allocate (std::size_t n)
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

// For the other tests of this binary (AllocationCount.h).
void alloccount::start()
{
    allocations = 0;
    counting = true;
}

long alloccount::stop()
{
    counting = false;
    return allocations.load();
}

namespace
{
void setPlain (ThrackAudioProcessor& p, const char* id, float v)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

// A drum-like test signal: decaying bursts every 250 ms over a quiet bed.
void fill (juce::AudioBuffer<float>& b, long& clock, double fs)
{
    for (int i = 0; i < b.getNumSamples(); ++i, ++clock)
    {
        const double t = std::fmod ((double) clock / fs, 0.25);
        const float v = (float) (0.8 * std::exp (-t * 30.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t)
                                 + 0.001 * std::sin ((double) clock * 0.37));
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, c == 0 ? v : -0.7f * v);
    }
}
} // namespace

// The counter itself: an allocation on the counting thread is seen, one on another thread is not.
TEST (NoAllocation, CountsOnlyTheCountingThread)
{
    static void* volatile kept = nullptr; // explicit calls, so the compiler cannot leave them out
    std::atomic<int> stage { 0 };
    std::thread other ([&] {
        while (stage.load() != 1)
            std::this_thread::yield();
        kept = ::operator new (64);
        ::operator delete (kept);
        stage = 2;
    });

    allocations = 0;
    counting = true;
    stage = 1;
    while (stage.load() != 2)
        std::this_thread::yield();
    const long fromOther = allocations.load();
    kept = ::operator new (64);
    counting = false;
    ::operator delete (kept);
    other.join();

    EXPECT_EQ (fromOther, 0);
    EXPECT_EQ (allocations.load(), 1);
}

TEST (NoAllocation, ProcessBlockInSteadyState)
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct Setting { const char* id; float value; };
    const std::vector<std::vector<Setting>> phases = {
        {},
        { { "thrack", 100.0f } },
        { { "thrack", -100.0f }, { "amount", 100.0f }, { "air", 1.0f } },
        { { "mode", 1.0f }, { "inGain", 6.0f }, { "outGain", -3.0f }, { "gainMatch", 1.0f } },
        { { "mode", 4.0f }, { "delta", 1.0f } },
        { { "delta", 0.0f }, { "bypass", 1.0f } },
        { { "bypass", 0.0f }, { "mode", 2.0f }, { "amount", 30.0f } },
        { { "truePeak", 1.0f }, { "gainMatch", 1.0f }, { "thrack", -60.0f } },
    };

    // Every build of the I/O stage's and the engine's loops the processor may run (AVX2 only where
    // it has it).
    using Path = family::InstructionSet;
    for (const Path path : { Path::avx2, Path::baseline })
    {
        family::preferInstructionSet (path);
        for (int channels : { 2, 1 })
        {
            ThrackAudioProcessor p;
            const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            ASSERT_TRUE (p.setBusesLayout (layout));
            p.prepareToPlay (48000.0, 512);

            juce::AudioBuffer<float> buffer (channels, 512);
            juce::MidiBuffer midi;
            long clock = 0;
            for (int i = 0; i < 8; ++i) // first blocks may size whatever is sized lazily
            {
                fill (buffer, clock, 48000.0);
                p.processBlock (buffer, midi);
            }

            allocations = 0;
            for (const auto& phase : phases)
            {
                for (const auto& s : phase)
                {
                    if (juce::String (s.id) == "truePeak")
                        p.io.truePeak = s.value > 0.5f; // the meters' detector, normally switched from the editor
                    else
                        setPlain (p, s.id, s.value); // parameter changes happen outside the counted region
                }
                counting = true;
                for (int block = 0; block < 200; ++block)
                {
                    const int n = 1 + (block * 97) % 512; // blocks of changing length
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, n);
                    fill (view, clock, 48000.0);
                    p.processBlock (view, midi);
                }
                counting = false;
            }
            EXPECT_EQ (allocations.load(), 0) << channels << " channel(s), " << (path == Path::avx2 ? "AVX2" : "baseline") << " build";
        }
    }
    family::preferBestInstructionSet();
}
