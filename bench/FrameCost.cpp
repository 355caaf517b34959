// What one stereo frame costs inside ThrackAudioProcessor::processBlock: 48 kHz stereo drum loop,
// 64-sample blocks, three settings (neutral, thrack -100, every stage on).
//
//   frame_cost                    instructions per stereo frame under callgrind (it runs itself
//                                 under valgrind, once per setting) with the goal beside each, then
//                                 realtime factors of the three settings measured natively, beside
//                                 the engine alone called once per sample (its set-up of a block
//                                 paid on every sample)
//   frame_cost --render DIR       writes the processor's output for the three settings to
//                                 DIR/<setting>.f32 (raw little-endian floats, left then right per
//                                 block), for bit-exact comparisons between builds
//   frame_cost --compare A B      compares two such render folders: largest difference per setting
//   frame_cost --run SETTING [N]  what callgrind measures: warm-up, then the counted blocks (of N
//                                 samples; 64 if not given)
//   frame_cost --time-only [N]    the realtime part alone (with N: processBlock alone in N-sample
//                                 blocks)
//   frame_cost --instances        the resident memory each further instance takes (48 kHz, 64-sample
//                                 blocks, every stage on) and what 32 instances cost in one thread
//                                 against 32 runs of one instance alone, each beside its goal
//   frame_cost --baseline ...     any of the above with the baseline builds of the engine's and the
//                                 I/O stage's loops, where the processor would pick AVX2
//
// The realtime part also runs the engine's plain form (engine/PlainEngine.h: every sample through
// the stages' formulas, which the fast builds equal bit for bit) over the blocks of the loop.
//
// Instruction counts do not depend on the machine; times do (and on what else it runs). The full
// run also prints the fixed cost per block at neutral, from the counts at two block sizes.

#include "family/InstructionSet.h"
#include "engine/PlainEngine.h"
#include "plugin/PluginProcessor.h"
#include "CallgrindRun.h"
#include "DrumLoop.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr double warmUpSeconds = 1.0;
constexpr double countedSeconds = 2.0;

struct Setting
{
    const char* id;
    float plain;
};

struct Case
{
    const char* name;
    std::vector<Setting> settings;
    bool truePeakMeters;
    double goal;         // instructions per stereo frame, AVX2 build
    double baselineGoal; // the same, baseline build
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        { "neutral", {}, false, 90.0, 130.0 },
        { "thrack-100", { { "thrack", -100.0f } }, false, 350.0, 350.0 },
        { "everything",
          { { "thrack", -100.0f }, { "amount", 100.0f }, { "air", 1.0f }, { "gainMatch", 1.0f }, { "inGain", 3.0f }, { "outGain", -2.0f } },
          false,
          500.0,
          500.0 },
    };
    return all;
}

const Case* findCase (const std::string& name)
{
    for (const auto& c : cases())
        if (name == c.name)
            return &c;
    return nullptr;
}


const bench::DrumLoop& loop()
{
    static const bench::DrumLoop l (sampleRate);
    return l;
}

// A processor set up as a host would: stereo layout, parameters, prepareToPlay.
struct Rig
{
    std::unique_ptr<ThrackAudioProcessor> processor = std::make_unique<ThrackAudioProcessor>();
    int block;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int position = 0;

    // prepared: the longest block the host announces; it then plays `played` samples at a time.
    explicit Rig (const Case& c, int prepared = blockSize, int played = blockSize) : block (played), buffer (2, played)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! processor->setBusesLayout (layout))
            std::abort();
        for (const auto& s : c.settings)
        {
            auto* param = processor->parameters.getParameter (s.id);
            param->setValueNotifyingHost (param->convertTo0to1 (s.plain));
        }
        processor->prepareToPlay (sampleRate, std::max (prepared, played));
        // prepareToPlay takes the meters' detector from the preference file; the case decides here.
        processor->io.truePeak.store (c.truePeakMeters);
    }

    void fill()
    {
        const int total = (int) loop().left.size();
        if (position + block > total)
            position = 0;
        std::memcpy (buffer.getWritePointer (0), loop().left.data() + position, sizeof (float) * (size_t) block);
        std::memcpy (buffer.getWritePointer (1), loop().right.data() + position, sizeof (float) * (size_t) block);
        position += block;
    }

    void play()
    {
        fill();
        processor->processBlock (buffer, midi);
    }
};

int blocksFor (double seconds, int block = blockSize) { return (int) std::lround (seconds * sampleRate / block); }

// Warm-up outside the count (envelopes, glides, gain match and pitch finder settle), then the
// counted blocks, each processBlock call alone between the toggles.
int runForCallgrind (const Case& c, int block)
{
    Rig rig (c, block, block);
    for (int b = 0; b < blocksFor (warmUpSeconds, block); ++b)
        rig.play();
    for (int b = 0; b < blocksFor (countedSeconds, block); ++b)
    {
        rig.fill();
        CALLGRIND_TOGGLE_COLLECT;
        rig.processor->processBlock (rig.buffer, rig.midi);
        CALLGRIND_TOGGLE_COLLECT;
    }
    return 0;
}

// Set by --baseline: the baseline builds of the loops that have an AVX2 build too.
bool baselineForced = false;

void forceBaseline()
{
    baselineForced = true;
    family::preferInstructionSet (family::InstructionSet::baseline);
}

const char* buildName (bool avx2Available)
{
    return avx2Available && ! baselineForced ? "AVX2" : "the baseline instruction set";
}

double instructionsPerFrame (const Case& c, int block = blockSize)
{
    char dir[] = "/tmp/frame-cost-XXXXXX";
    if (::mkdtemp (dir) == nullptr)
        return -1.0;
    const std::string out = std::string (dir) + "/callgrind.out";
    const std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + out + " '" + bench::selfPath()
                                + "'" + (baselineForced ? " --baseline" : "") + " --run " + c.name + " " + std::to_string (block) + " > " + dir + "/log 2>&1";
    const int status = std::system (command.c_str());
    const double total = status == 0 ? bench::instructionsIn (out) : -1.0;
    std::remove (out.c_str());
    std::remove ((std::string (dir) + "/log").c_str());
    ::rmdir (dir);
    return total < 0.0 ? -1.0 : total / ((double) blocksFor (countedSeconds, block) * block);
}

// CPU time of this thread: on a shared, busy machine wall-clock time says more about the others.
double threadSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Seconds of audio per second of CPU time, the best of a few rounds of two seconds each.
template <typename Body>
double realtimeFactor (Body&& body, int blocks, int block = blockSize)
{
    double best = 0.0;
    for (int round = 0; round < 5; ++round)
    {
        const double t0 = threadSeconds();
        body (blocks);
        const double seconds = threadSeconds() - t0;
        best = std::max (best, (double) blocks * block / sampleRate / seconds);
    }
    return best;
}

double processorFactor (const Case& c, int block = blockSize)
{
    Rig rig (c, block, block);
    for (int b = 0; b < blocksFor (warmUpSeconds, block); ++b)
        rig.play();
    return realtimeFactor ([&rig] (int blocks) { for (int b = 0; b < blocks; ++b) rig.play(); }, blocksFor (countedSeconds, block), block);
}

// The engine alone (E: thrack::Engine or thrack::PlainEngine), fed the same loop with the case's
// engine settings, in blocks of `call` samples: 1 makes every sample pay for the set-up of a block
// (the fast loops still run, over stretches of one sample).
template <typename E>
double engineFactor (const Case& c, int call)
{
    float amount = 0.0f, thrackValue = 0.0f, air = 0.0f;
    for (const auto& s : c.settings)
    {
        if (std::strcmp (s.id, "amount") == 0)
            amount = s.plain;
        else if (std::strcmp (s.id, "thrack") == 0)
            thrackValue = s.plain;
        else if (std::strcmp (s.id, "air") == 0)
            air = s.plain;
    }
    auto engine = std::make_unique<E>();
    engine->prepare (sampleRate);
    std::vector<float> left (blockSize), right (blockSize);
    int position = 0;
    auto run = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            const int total = (int) loop().left.size();
            if (position + blockSize > total)
                position = 0;
            std::memcpy (left.data(), loop().left.data() + position, sizeof (float) * blockSize);
            std::memcpy (right.data(), loop().right.data() + position, sizeof (float) * blockSize);
            position += blockSize;
            engine->setParameters (0.0f, amount, thrackValue, air);
            for (int i = 0; i < blockSize; i += call)
                engine->process (left.data() + i, right.data() + i, call);
        }
    };
    run (blocksFor (warmUpSeconds));
    return realtimeFactor (run, blocksFor (countedSeconds));
}

// The realtime factors of processBlock alone in blocks of the given length.
void printBlockTimes (int block)
{
    std::printf ("realtime factors of processBlock in %d-sample blocks (best of 5 rounds of %.0f s of thread CPU time; this machine, now):\n", block,
                 countedSeconds);
    for (const auto& c : cases())
        std::printf ("  %-12s %11.0fx\n", c.name, processorFactor (c, block));
}

void printTimes()
{
    std::printf ("\nrealtime factors (seconds of audio per second of CPU, best of 5 rounds of %.0f s of thread CPU time; this machine, now):\n", countedSeconds);
    std::printf ("  %-12s %12s %14s %8s %13s\n", "setting", "processBlock", "engine 1/call", "ratio", "plain engine");
    for (const auto& c : cases())
    {
        const double fast = processorFactor (c);
        const double perSample = engineFactor<thrack::Engine> (c, 1);
        const double plainForm = engineFactor<thrack::PlainEngine> (c, blockSize);
        std::printf ("  %-12s %11.0fx %13.0fx %7.2fx %12.0fx\n", c.name, fast, perSample, fast / perSample, plainForm);
    }
}

// Resident memory of this process, in bytes (the second field of /proc/self/statm, in pages).
double residentBytes()
{
    std::ifstream in ("/proc/self/statm");
    long total = 0, resident = 0;
    in >> total >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE);
}

void printInstances()
{
    constexpr int count = 32;
    constexpr double memoryGoal = 256.0 * 1024.0;
    constexpr double manyGoal = 1.05;
    const Case& c = *findCase ("everything");
    auto warm = [] (Rig& rig) { for (int b = 0; b < blocksFor (0.25); ++b) rig.play(); };

    // One instance first: what the framework and the code take once per process is not the
    // instances' own. Then the further ones, each having played a little (so that what is sized
    // or touched on first use is counted), all kept until the end so that no count reuses what
    // another freed. The rings grow with the longest block the host announces.
    std::vector<std::unique_ptr<Rig>> first, kept;
    first.push_back (std::make_unique<Rig> (c));
    warm (*first.back());
    std::printf ("\nresident memory per further instance (%d instances at 48 kHz playing %d-sample blocks, every stage on):\n", count, blockSize);
    std::vector<std::unique_ptr<Rig>> rigs; // those prepared for the blocks they play
    for (const int prepared : { blockSize, 2048, 8192 })
    {
        auto& set = prepared == blockSize ? rigs : kept;
        const double before = residentBytes();
        for (int i = 0; i < count; ++i)
        {
            set.push_back (std::make_unique<Rig> (c, prepared));
            warm (*set.back());
        }
        const double perInstance = (residentBytes() - before) / count;
        std::printf ("  prepared for blocks of up to %4d samples: %4.0f kB   goal <= %.0f kB  %s\n", prepared, perInstance / 1024.0,
                     memoryGoal / 1024.0, perInstance <= memoryGoal ? "met" : "not met");
    }

    // The same blocks played by each instance alone, one after the other, and by all of them in
    // turn within each block, as a host's audio thread plays a session's tracks; thread CPU time,
    // the two alternating, three rounds.
    const int blocks = blocksFor (0.5);
    std::printf ("%d instances in one thread against %d runs of one instance (thread CPU time; this machine, now):\n", count, count);
    for (int round = 0; round < 3; ++round)
    {
        double alone = 0.0;
        for (auto& rig : rigs)
        {
            const double t0 = threadSeconds();
            for (int b = 0; b < blocks; ++b)
                rig->play();
            alone += threadSeconds() - t0;
        }
        const double t0 = threadSeconds();
        for (int b = 0; b < blocks; ++b)
            for (auto& rig : rigs)
                rig->play();
        const double together = threadSeconds() - t0;
        const double ratio = together / alone;
        std::printf ("  round %d: %.3fx   goal <= %.2fx  %s\n", round + 1, ratio, manyGoal, ratio <= manyGoal ? "met" : "not met");
    }
}

int render (const std::string& dir)
{
    for (const auto& c : cases())
    {
        Rig rig (c);
        std::ofstream out (dir + "/" + c.name + ".f32", std::ios::binary);
        for (int b = 0; b < blocksFor (warmUpSeconds + countedSeconds); ++b)
        {
            rig.play();
            for (int ch = 0; ch < 2; ++ch)
                out.write (reinterpret_cast<const char*> (rig.buffer.getReadPointer (ch)), sizeof (float) * blockSize);
        }
        if (! out)
            return 1;
    }
    return 0;
}

std::vector<float> readFloats (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    std::vector<float> v (bytes.size() / sizeof (float));
    std::memcpy (v.data(), bytes.data(), v.size() * sizeof (float));
    return v;
}

int compare (const std::string& a, const std::string& b)
{
    int status = 0;
    for (const auto& c : cases())
    {
        const auto x = readFloats (a + "/" + c.name + ".f32");
        const auto y = readFloats (b + "/" + c.name + ".f32");
        if (x.empty() || x.size() != y.size())
        {
            std::printf ("%-12s missing or of a different length\n", c.name);
            status = 1;
            continue;
        }
        double largest = 0.0;
        size_t differing = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            if (std::memcmp (&x[i], &y[i], sizeof (float)) != 0)
                ++differing;
            largest = std::max (largest, (double) std::fabs (x[i] - y[i]));
        }
        std::printf ("%-12s %s: %zu of %zu samples differ, largest difference %.3g\n", c.name, differing == 0 ? "bit-identical" : "differs",
                     differing, x.size(), largest);
        status |= differing != 0 ? 2 : 0;
    }
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc > 1 && std::string (argv[1]) == "--baseline")
    {
        forceBaseline();
        --argc;
        ++argv;
    }
    const std::string first = argc > 1 ? argv[1] : "";

    if (first == "--run" && argc > 2)
    {
        const Case* c = findCase (argv[2]);
        const int block = argc > 3 ? std::clamp (std::atoi (argv[3]), 1, 8192) : blockSize;
        return c != nullptr ? runForCallgrind (*c, block) : 2;
    }
    if (first == "--render" && argc > 2)
        return render (argv[2]);
    if (first == "--compare" && argc > 3)
        return compare (argv[2], argv[3]);
    if (first == "--time-only")
    {
        if (argc > 2)
            printBlockTimes (std::clamp (std::atoi (argv[2]), 1, 8192));
        else
            printTimes();
        return 0;
    }
    if (first == "--instances")
    {
        printInstances();
        return 0;
    }
    if (! first.empty())
    {
        std::fprintf (stderr, "usage: frame_cost [--baseline] [--run SETTING [N] | --render DIR | --compare A B | --time-only [N] | --instances]\n");
        return 2;
    }

    std::printf ("instructions per stereo frame inside processBlock (callgrind; 48 kHz stereo drum loop, %d-sample blocks, %.0f s after %.0f s of warm-up;\n"
                 "the I/O stage's and the engine's loops built for %s):\n",
                 blockSize, countedSeconds, warmUpSeconds,
                 buildName (family::processorRuns (family::InstructionSet::avx2)));
    const bool avx2 = family::processorRuns (family::InstructionSet::avx2) && ! baselineForced;
    double neutral64 = -1.0;
    for (const auto& c : cases())
    {
        const double perFrame = instructionsPerFrame (c);
        const double goal = avx2 ? c.goal : c.baselineGoal;
        if (c.name == std::string ("neutral"))
            neutral64 = perFrame;
        if (perFrame < 0.0)
            std::printf ("  %-12s (valgrind failed)\n", c.name);
        else
            std::printf ("  %-12s %7.1f   goal <= %.0f  %s\n", c.name, perFrame, goal, perFrame <= goal ? "met" : "not met");
        std::fflush (stdout);
    }

    // A block costs a fixed part and a part per frame: the fixed part from two block sizes.
    constexpr int longBlock = 1024;
    constexpr double fixedGoal = 1200.0;
    const double neutralLong = instructionsPerFrame (*findCase ("neutral"), longBlock);
    if (neutral64 >= 0.0 && neutralLong >= 0.0)
    {
        const double fixed = (neutral64 - neutralLong) / (1.0 / blockSize - 1.0 / longBlock);
        std::printf ("fixed cost per block at neutral (from %.1f per frame in %d-sample blocks and %.1f in %d-sample blocks):\n"
                     "  %7.0f instructions   goal <= %.0f  %s;  %.1f per frame beside it\n",
                     neutral64, blockSize, neutralLong, longBlock, fixed, fixedGoal, fixed <= fixedGoal ? "met" : "not met",
                     neutral64 - fixed / blockSize);
    }
    else
        std::printf ("fixed cost per block at neutral: (valgrind failed)\n");
    std::fflush (stdout);
    printTimes();
    printInstances();
    return 0;
}
