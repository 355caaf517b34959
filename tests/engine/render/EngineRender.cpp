// Renders the engine alone, with no framework, over a table of settings, rates, channel counts and
// block lengths, in the baseline build: for holding a build for another processor (aarch64, under
// qemu-user) against the x86-64 one, bit for bit (scripts/compile-aarch64.sh).
//   engine_render --write-input IN   writes the test material (a drum loop, made here so that the
//                                    two runs read the same samples whatever their C library)
//   engine_render IN OUT             renders it and writes every output sample

#include "engine/Engine.h"
#include "tests/common/DrumSignals.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr int inputLength = 48000 * 2;

bool writeFloats (const char* path, const std::vector<float>& v)
{
    std::FILE* f = std::fopen (path, "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (v.data(), sizeof (float), v.size(), f) == v.size();
    return std::fclose (f) == 0 && ok;
}

bool readFloats (const char* path, std::vector<float>& v)
{
    std::FILE* f = std::fopen (path, "rb");
    if (f == nullptr)
        return false;
    const bool ok = std::fread (v.data(), sizeof (float), v.size(), f) == v.size();
    std::fclose (f);
    return ok;
}

struct Setting
{
    float mode, amount, thrack, air;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "--write-input") == 0)
    {
        const auto loop = testsignals::drumLoop (48000.0, (double) inputLength / 48000.0);
        std::vector<float> both (loop.left);
        both.insert (both.end(), loop.right.begin(), loop.right.end());
        both.resize (2 * (size_t) inputLength);
        return writeFloats (argv[2], both) ? 0 : 1;
    }
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: engine_render --write-input IN | engine_render IN OUT\n");
        return 2;
    }
    std::vector<float> input (2 * (size_t) inputLength);
    if (! readFloats (argv[1], input))
        return 1;

    family::preferInstructionSet (family::InstructionSet::baseline);
    // Every stage at work, settings changing half way (mode changes crossfade the tone curves).
    const Setting settings[][2] = { { { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
                                    { { 1, 70, 60, 1 }, { 3, 85, 100, 1 } },
                                    { { 4, 100, -100, 1 }, { 2, 40, -50, 0 } },
                                    { { 0, 100, -100, 0 }, { 0, 100, 100, 1 } } };
    constexpr int blocks[] = { 1, 7, 64, 500, 16, 3, 1024, 129 };
    std::vector<float> out;
    for (const auto& s : settings)
        for (double rate : { 48000.0, 44100.0 })
            for (bool stereo : { true, false })
            {
                thrack::Engine e;
                e.prepare (rate);
                std::vector<float> ch0 (input.begin(), input.begin() + inputLength), ch1 (input.begin() + inputLength, input.end());
                for (int pos = 0, b = 0; pos < inputLength; ++b)
                {
                    const Setting& now = s[pos < inputLength / 2 ? 0 : 1];
                    e.setParameters (now.mode, now.amount, now.thrack, now.air);
                    const int len = std::min (blocks[b % 8], inputLength - pos);
                    e.process (ch0.data() + pos, stereo ? ch1.data() + pos : nullptr, len);
                    pos += len;
                }
                out.insert (out.end(), ch0.begin(), ch0.end());
                if (stereo)
                    out.insert (out.end(), ch1.begin(), ch1.end());
            }
    return writeFloats (argv[2], out) ? 0 : 1;
}
