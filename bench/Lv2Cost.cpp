// What an LV2 plug-in costs in a plain host: any plug-in by its URI, ours or another, run over the
// benchmarks' drum loop at 48 kHz stereo, so that figures of different plug-ins come from one host.
//
//   lv2_cost [options] PLUGIN...
//     PLUGIN             [LABEL@]URI[,SYMBOL=VALUE...]: the plug-in and the values of its controls,
//                        by the symbol of a control port or the local name of a parameter it
//                        declares writable (set through a patch:Set message before the first block)
//     --blocks LIST      block sizes counted under callgrind (default 1,8,64,1024); the fixed cost
//                        per block comes from the first two of 64 and 1024 (or the two largest)
//     --time-block N     block size of the timed runs (default 64); --time-block 0 skips them
//     --no-count         skip the callgrind counts
//     --cpu N            pin the process to CPU N first
//
// Counts: the instructions of the host's run calls alone (callgrind, collecting only around
// lilv_instance_run), per stereo frame, after half a second of warm-up; one valgrind run per
// plug-in and block size. Times: thread CPU time per second of audio, the plug-ins alternating,
// three rounds of two seconds each. A plug-in with one audio input plays the two channels in two
// instances, as a host would, so every figure is per stereo frame.
//
// The host gives every plug-in urid:map and urid:unmap, and options and bounded block lengths only
// to one that requires them; it refuses one that requires anything else.

#include "CallgrindRun.h"
#include "DrumLoop.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <valgrind/callgrind.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 4096;
constexpr uint32_t atomCapacity = 64 * 1024;
constexpr double warmUpSeconds = 0.5;
constexpr double countedSeconds = 1.0;
constexpr double timedSeconds = 2.0;
constexpr int rounds = 3;

struct Subject
{
    std::string label, uri;
    std::vector<std::pair<std::string, float>> values;
};

Subject parseSubject (const std::string& text)
{
    Subject s;
    std::string rest = text;
    const auto at = rest.find ('@');
    const auto colon = rest.find (':');
    if (at != std::string::npos && (colon == std::string::npos || at < colon))
    {
        s.label = rest.substr (0, at);
        rest = rest.substr (at + 1);
    }
    std::stringstream parts (rest);
    std::string part;
    std::getline (parts, s.uri, ',');
    while (std::getline (parts, part, ','))
    {
        const auto eq = part.find ('=');
        if (eq != std::string::npos)
            s.values.emplace_back (part.substr (0, eq), std::strtof (part.c_str() + eq + 1, nullptr));
    }
    if (s.label.empty())
        s.label = s.uri;
    return s;
}

// urid:map and urid:unmap over one table.
struct Urids
{
    std::vector<std::string> uris;
    std::mutex lock;

    LV2_URID map (const char* uri)
    {
        std::lock_guard<std::mutex> g (lock);
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id)
    {
        std::lock_guard<std::mutex> g (lock);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }
};

Urids urids;
LV2_URID_Map mapFeature { &urids, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Urids*> (h)->map (uri); } };
LV2_URID_Unmap unmapFeature { &urids, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Urids*> (h)->unmap (id); } };

double threadSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

const bench::DrumLoop& loop()
{
    static const bench::DrumLoop l (sampleRate);
    return l;
}

struct World
{
    LilvWorld* world = lilv_world_new();
    LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* cv = lilv_new_uri (world, LV2_CORE__CVPort);
    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* writable = lilv_new_uri (world, LV2_PATCH__writable);

    World() { lilv_world_load_all (world); }
    ~World()
    {
        for (auto* n : { audio, control, atom, cv, input, writable })
            lilv_node_free (n);
        lilv_world_free (world);
    }
};

// One plug-in as a host runs it: its instances (one, or two for a mono plug-in), the buffers
// connected to its ports, the controls set.
struct Runner
{
    Subject subject;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvInstance*> instances;
    std::vector<uint32_t> audioIn, audioOut;
    std::vector<std::vector<float>> inBuffers, outBuffers; // per instance and audio port
    std::vector<float> controls;                           // per port
    std::vector<std::vector<float>> cvBuffers;             // per port (zeros)
    struct AtomBuffer
    {
        uint32_t port;
        bool input;
        std::vector<uint64_t> data; // 8-byte aligned
    };
    std::vector<std::vector<AtomBuffer>> atoms; // per instance
    std::vector<std::pair<LV2_URID, float>> parameterValues;
    bool parametersSent = false;
    int position = 0;
    std::string error;

    int32_t minBlock = 1, maxBlock = largestBlock, nominalBlock = 64, sequenceSize = (int32_t) atomCapacity;
    float rate = (float) sampleRate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature map { LV2_URID__map, &mapFeature }, unmap { LV2_URID__unmap, &unmapFeature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr }, bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> features;

    Runner (World& w, const Subject& s, int block) : subject (s)
    {
        nominalBlock = block;
        LilvNode* uri = lilv_new_uri (w.world, s.uri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w.world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
        {
            error = "no LV2 plug-in " + s.uri + " on the LV2 path";
            return;
        }

        // Features: urid always; options and bounded block lengths when required.
        features = { &map, &unmap };
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        LILV_FOREACH (nodes, i, required)
        {
            const std::string f = lilv_node_as_uri (lilv_nodes_get (required, i));
            if (f == LV2_OPTIONS__options)
                features.push_back (&optionsFeature);
            else if (f == LV2_BUF_SIZE__boundedBlockLength)
                features.push_back (&bounded);
            else if (f != LV2_URID__map && f != LV2_URID__unmap)
                error = "the plug-in requires " + f + ", which this host does not give";
        }
        lilv_nodes_free (required);
        if (! error.empty())
            return;
        const LV2_URID intType = urids.map (LV2_ATOM__Int), floatType = urids.map (LV2_ATOM__Float);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &nominalBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        optionsFeature.data = options.data();
        features.push_back (nullptr);

        // Ports: the audio ones by direction, controls at their defaults or the values asked for.
        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (ports), maxs (ports), defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        controls.assign (ports, 0.0f);
        cvBuffers.resize (ports);
        std::vector<bool> used (s.values.size(), false);
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool in = lilv_port_is_a (plugin, port, w.input);
            if (lilv_port_is_a (plugin, port, w.audio))
                (in ? audioIn : audioOut).push_back (p);
            else if (lilv_port_is_a (plugin, port, w.control))
            {
                float v = std::isnan (defaults[p]) ? (std::isnan (mins[p]) ? 0.0f : mins[p]) : defaults[p];
                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
                for (size_t k = 0; k < s.values.size(); ++k)
                    if (in && s.values[k].first == symbol)
                    {
                        v = s.values[k].second;
                        used[k] = true;
                    }
                if (! std::isnan (mins[p]))
                    v = std::max (v, mins[p]);
                if (! std::isnan (maxs[p]))
                    v = std::min (v, maxs[p]);
                controls[p] = v;
            }
            else if (lilv_port_is_a (plugin, port, w.cv))
                cvBuffers[p].assign ((size_t) largestBlock, 0.0f);
        }

        // Values not for a control port: parameters the plug-in declares writable, by local name.
        LilvNodes* params = lilv_world_find_nodes (w.world, lilv_plugin_get_uri (plugin), w.writable, nullptr);
        for (size_t k = 0; k < s.values.size(); ++k)
        {
            if (used[k])
                continue;
            LILV_FOREACH (nodes, i, params)
            {
                const std::string p = lilv_node_as_uri (lilv_nodes_get (params, i));
                const auto cut = p.find_last_of (":#/");
                if (cut != std::string::npos && p.substr (cut + 1) == s.values[k].first)
                {
                    parameterValues.emplace_back (urids.map (p.c_str()), s.values[k].second);
                    used[k] = true;
                }
            }
            if (! used[k])
                error = "the plug-in has no control or writable parameter '" + s.values[k].first + "'";
        }
        lilv_nodes_free (params);
        if (! error.empty())
            return;

        if (audioIn.empty() || audioOut.empty())
        {
            error = "the plug-in has no audio input or output";
            return;
        }
        const size_t count = audioIn.size() >= 2 ? 1 : 2;
        for (size_t n = 0; n < count; ++n)
        {
            LilvInstance* instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
            if (instance == nullptr)
            {
                error = "the plug-in did not instantiate";
                return;
            }
            instances.push_back (instance);
        }
        inBuffers.assign (count * audioIn.size(), std::vector<float> ((size_t) largestBlock, 0.0f));
        outBuffers.assign (count * audioOut.size(), std::vector<float> ((size_t) largestBlock, 0.0f));
        atoms.resize (count);
        for (size_t n = 0; n < count; ++n)
        {
            LilvInstance* instance = instances[n];
            for (size_t a = 0; a < audioIn.size(); ++a)
                lilv_instance_connect_port (instance, audioIn[a], inBuffers[n * audioIn.size() + a].data());
            for (size_t a = 0; a < audioOut.size(); ++a)
                lilv_instance_connect_port (instance, audioOut[a], outBuffers[n * audioOut.size() + a].data());
            for (uint32_t p = 0; p < ports; ++p)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
                if (lilv_port_is_a (plugin, port, w.control))
                    lilv_instance_connect_port (instance, p, &controls[p]);
                else if (lilv_port_is_a (plugin, port, w.cv))
                    lilv_instance_connect_port (instance, p, cvBuffers[p].data());
                else if (lilv_port_is_a (plugin, port, w.atom))
                    atoms[n].push_back ({ p, lilv_port_is_a (plugin, port, w.input), std::vector<uint64_t> (atomCapacity / 8, 0) });
            }
            for (auto& a : atoms[n])
                lilv_instance_connect_port (instance, a.port, a.data.data());
            lilv_instance_activate (instance);
        }
    }

    ~Runner()
    {
        for (auto* i : instances)
        {
            lilv_instance_deactivate (i);
            lilv_instance_free (i);
        }
    }

    // Atom buffers as the host hands them to each run: inputs an empty sequence (the parameter
    // values in the first one), outputs the whole capacity to write into.
    void prepareAtoms (size_t n)
    {
        const LV2_URID sequence = urids.map (LV2_ATOM__Sequence), chunk = urids.map (LV2_ATOM__Chunk);
        for (auto& a : atoms[n])
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (a.data.data());
            if (! a.input)
            {
                seq->atom.type = chunk;
                seq->atom.size = atomCapacity - sizeof (LV2_Atom);
                continue;
            }
            seq->atom.type = sequence;
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
            if (parametersSent || parameterValues.empty())
                continue;
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, &mapFeature);
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (a.data.data()), atomCapacity);
            LV2_Atom_Forge_Frame seqFrame;
            lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
            for (const auto& [property, value] : parameterValues)
            {
                LV2_Atom_Forge_Frame frame;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, property);
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                lv2_atom_forge_pop (&forge, &frame);
            }
            lv2_atom_forge_pop (&forge, &seqFrame);
        }
    }

    // The next block of the loop into the inputs, outside what is counted.
    void fill (int block)
    {
        const int total = (int) loop().left.size();
        if (position + block > total)
            position = 0;
        const float* channels[2] = { loop().left.data() + position, loop().right.data() + position };
        position += block;
        for (size_t n = 0; n < instances.size(); ++n)
        {
            for (size_t a = 0; a < audioIn.size(); ++a)
                std::memcpy (inBuffers[n * audioIn.size() + a].data(), channels[(n + a) % 2], sizeof (float) * (size_t) block);
            prepareAtoms (n);
        }
        parametersSent = true;
    }

    void run (int block)
    {
        for (auto* i : instances)
            lilv_instance_run (i, (uint32_t) block);
    }
};

int blocksFor (double seconds, int block) { return std::max (1, (int) std::lround (seconds * sampleRate / block)); }

std::string quoted (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

std::string subjectText (const Subject& s)
{
    std::string t = s.label + "@" + s.uri;
    for (const auto& [k, v] : s.values)
        t += "," + k + "=" + std::to_string (v);
    return t;
}

// Under callgrind: warm-up, then the counted run calls alone.
int runForCallgrind (const Subject& s, int block)
{
    World w;
    Runner r (w, s, block);
    if (! r.error.empty())
    {
        std::fprintf (stderr, "%s\n", r.error.c_str());
        return 1;
    }
    for (int b = 0; b < blocksFor (warmUpSeconds, block); ++b)
    {
        r.fill (block);
        r.run (block);
    }
    for (int b = 0; b < blocksFor (countedSeconds, block); ++b)
    {
        r.fill (block);
        CALLGRIND_TOGGLE_COLLECT;
        r.run (block);
        CALLGRIND_TOGGLE_COLLECT;
    }
    return 0;
}

double instructionsPerFrame (const Subject& s, int block)
{
    char dir[] = "/tmp/lv2-cost-XXXXXX";
    if (::mkdtemp (dir) == nullptr)
        return -1.0;
    const std::string out = std::string (dir) + "/callgrind.out", log = std::string (dir) + "/log";
    const std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + out + " " + quoted (bench::selfPath())
                                + " --run " + std::to_string (block) + " " + quoted (subjectText (s)) + " > " + log + " 2>&1";
    const int status = std::system (command.c_str());
    const double total = status == 0 ? bench::instructionsIn (out) : -1.0;
    if (status != 0)
    {
        std::ifstream in (log);
        std::string line, last;
        while (std::getline (in, line))
            if (! line.empty() && line.rfind ("==", 0) != 0)
                last = line;
        std::fprintf (stderr, "  (%s at block %d: %s)\n", s.label.c_str(), block, last.c_str());
    }
    std::remove (out.c_str());
    std::remove (log.c_str());
    ::rmdir (dir);
    return total < 0.0 ? -1.0 : total / ((double) blocksFor (countedSeconds, block) * block);
}

void printCounts (const std::vector<Subject>& subjects, const std::vector<int>& blocks)
{
    std::printf ("instructions per stereo frame in the host's run calls (callgrind; 48 kHz stereo drum loop, %.0f s after %.1f s of warm-up):\n",
                 countedSeconds, warmUpSeconds);
    std::printf ("  %-22s", "block");
    for (int b : blocks)
        std::printf (" %9d", b);
    std::printf ("   fixed per block\n");
    // The two block sizes the fixed cost comes from: 64 and 1024 if counted, else the two largest.
    int a = -1, b = -1;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        if (blocks[i] == 64)
            a = (int) i;
        if (blocks[i] == 1024)
            b = (int) i;
    }
    if (a < 0 || b < 0)
    {
        std::vector<int> order (blocks.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (int) i;
        std::sort (order.begin(), order.end(), [&] (int x, int y) { return blocks[(size_t) x] < blocks[(size_t) y]; });
        if (order.size() >= 2)
        {
            a = order[order.size() - 2];
            b = order.back();
        }
    }
    for (const auto& s : subjects)
    {
        std::printf ("  %-22s", s.label.c_str());
        std::fflush (stdout);
        std::vector<double> perFrame;
        for (int block : blocks)
        {
            perFrame.push_back (instructionsPerFrame (s, block));
            if (perFrame.back() < 0.0)
                std::printf (" %9s", "failed");
            else
                std::printf (" %9.1f", perFrame.back());
            std::fflush (stdout);
        }
        // Per block: fixed + per-frame x n, so the fixed part from two sizes.
        if (a >= 0 && b >= 0 && a != b && perFrame[(size_t) a] >= 0.0 && perFrame[(size_t) b] >= 0.0)
        {
            const double na = blocks[(size_t) a], nb = blocks[(size_t) b];
            const double fixed = (perFrame[(size_t) a] - perFrame[(size_t) b]) / (1.0 / na - 1.0 / nb);
            std::printf ("   %7.0f (blocks %d, %d)", fixed, blocks[(size_t) a], blocks[(size_t) b]);
        }
        std::printf ("\n");
    }
}

void printTimes (World& w, const std::vector<Subject>& subjects, int block)
{
    std::vector<std::unique_ptr<Runner>> runners;
    for (const auto& s : subjects)
    {
        runners.push_back (std::make_unique<Runner> (w, s, block));
        if (! runners.back()->error.empty())
        {
            std::fprintf (stderr, "%s: %s\n", s.label.c_str(), runners.back()->error.c_str());
            return;
        }
        for (int b = 0; b < blocksFor (warmUpSeconds, block); ++b)
        {
            runners.back()->fill (block);
            runners.back()->run (block);
        }
    }
    cpu_set_t set;
    CPU_ZERO (&set);
    const bool pinned = ::sched_getaffinity (0, sizeof set, &set) == 0 && CPU_COUNT (&set) == 1;
    std::printf ("\nCPU ms per second of 48 kHz stereo audio (thread CPU time, %d-sample blocks, %.0f s per plug-in and round, the plug-ins alternating%s; this machine, now):\n",
                 block, timedSeconds, pinned ? ", pinned to one CPU" : ", NOT pinned (use --cpu N or taskset)");
    std::printf ("  %-22s", "round");
    for (int r = 0; r < rounds; ++r)
        std::printf (" %8d", r + 1);
    std::printf ("   median\n");
    std::vector<std::vector<double>> ms (runners.size());
    const int blocks = blocksFor (timedSeconds, block);
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < runners.size(); ++i)
        {
            const double t0 = threadSeconds();
            for (int b = 0; b < blocks; ++b)
            {
                runners[i]->fill (block);
                runners[i]->run (block);
            }
            ms[i].push_back (1000.0 * (threadSeconds() - t0) / ((double) blocks * block / sampleRate));
        }
    for (size_t i = 0; i < runners.size(); ++i)
    {
        std::printf ("  %-22s", subjects[i].label.c_str());
        for (double m : ms[i])
            std::printf (" %8.3f", m);
        auto sorted = ms[i];
        std::sort (sorted.begin(), sorted.end());
        std::printf ("   %6.3f\n", sorted[sorted.size() / 2]);
    }
}

std::vector<int> parseList (const std::string& text)
{
    std::vector<int> v;
    std::stringstream s (text);
    std::string part;
    while (std::getline (s, part, ','))
    {
        const int n = std::atoi (part.c_str());
        if (n >= 1 && n <= largestBlock)
            v.push_back (n);
    }
    return v;
}

int usage()
{
    std::fprintf (stderr, "usage: lv2_cost [--blocks 1,8,64,1024] [--time-block N] [--no-count] [--cpu N] [LABEL@]URI[,SYMBOL=VALUE...]...\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run")
        return runForCallgrind (parseSubject (args[2]), std::clamp (std::atoi (args[1].c_str()), 1, largestBlock));

    std::vector<int> blocks { 1, 8, 64, 1024 };
    int timeBlock = 64;
    bool count = true;
    std::vector<Subject> subjects;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--blocks" && hasValue)
            blocks = parseList (args[++i]);
        else if (args[i] == "--time-block" && hasValue)
            timeBlock = std::clamp (std::atoi (args[++i].c_str()), 0, largestBlock);
        else if (args[i] == "--no-count")
            count = false;
        else if (args[i] == "--cpu" && hasValue)
        {
            cpu_set_t set;
            CPU_ZERO (&set);
            CPU_SET (std::atoi (args[++i].c_str()), &set);
            if (::sched_setaffinity (0, sizeof set, &set) != 0)
                std::perror ("sched_setaffinity");
        }
        else if (args[i].rfind ("--", 0) == 0)
            return usage();
        else
            subjects.push_back (parseSubject (args[i]));
    }
    if (subjects.empty() || blocks.empty())
        return usage();

    // lilv takes only absolute folders on LV2_PATH (a relative one crashes its loader).
    if (const char* path = std::getenv ("LV2_PATH"))
    {
        std::string absolute, entry;
        std::stringstream entries (path);
        while (std::getline (entries, entry, ':'))
        {
            if (entry.empty())
                continue;
            if (entry[0] != '/')
            {
                char* real = ::realpath (entry.c_str(), nullptr);
                if (real == nullptr)
                    continue; // a folder that is not there holds no plug-in
                entry = real;
                std::free (real);
            }
            absolute += (absolute.empty() ? "" : ":") + entry;
        }
        ::setenv ("LV2_PATH", absolute.c_str(), 1);
    }

    World w;
    for (const auto& s : subjects)
    {
        Runner r (w, s, 64);
        if (! r.error.empty())
        {
            std::fprintf (stderr, "%s: %s\n", s.label.c_str(), r.error.c_str());
            return 1;
        }
        std::printf ("%-22s %s, %zu audio in / %zu out%s\n", s.label.c_str(), s.uri.c_str(), r.audioIn.size(), r.audioOut.size(),
                     r.instances.size() > 1 ? ", two instances (one per channel)" : "");
    }
    std::printf ("\n");
    if (count)
        printCounts (subjects, blocks);
    std::fflush (stdout);
    if (timeBlock > 0)
        printTimes (w, subjects, timeBlock);
    return 0;
}
