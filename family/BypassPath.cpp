#include "family/BypassPath.h"

#include "family/ExactlyEqual.h"
#include "family/Ring.h"

#include <algorithm>

namespace family
{
BypassPath::BypassPath (int maxBlock)
{
    prepare (false, 0, maxBlock);
}

void BypassPath::prepare (bool bypassOn, int latency, int maxBlock)
{
    ringSize = std::clamp (latency, 0, maxLatency) + std::max (1, maxBlock);
    for (auto& ring : dryRing)
    {
        ring.assign ((size_t) ringSize, 0.0f);
        ring.shrink_to_fit();
    }
    ringPos = 0;
    mix = bypassOn ? 1.0f : 0.0f;
    samplesMissed = 0;
    for (auto& scratch : catchUp)
    {
        scratch.assign ((size_t) std::max (1, latency), 0.0f);
        scratch.shrink_to_fit();
    }
}

int BypassPath::capture (const juce::AudioBuffer<float>& main) noexcept
{
    const int start = ringPos;
    const int n = main.getNumSamples();
    const int used = std::min (main.getNumChannels(), 2);
    const float* const* in = main.getArrayOfReadPointers();
    if (n <= ringSize)
    {
        // Up to the ring's end, then the rest from its start: the same pieces for both channels.
        const int first = std::min (n, ringSize - start);
        for (int c = 0; c < used; ++c)
        {
            float* ring = dryRing[c].data();
            copyFloats (ring + start, in[c], first);
            if (first < n)
                copyFloats (ring, in[c] + first, n - first);
        }
    }
    else
        for (int c = 0; c < used; ++c)
            writeRing (dryRing[c].data(), ringSize, start, in[c], n);
    ringPos = ringIndex (start + n, ringSize);
    return start;
}

int BypassPath::alignedStart (int blockStart, int latency) const noexcept
{
    return ringIndex (blockStart - std::clamp (latency, 0, maxLatency), ringSize);
}

void BypassPath::playDry (juce::AudioBuffer<float>& main, int blockStart, int latency) noexcept
{
    const int n = main.getNumSamples();
    const int from = alignedStart (blockStart, latency);
    for (int c = 0; c < std::min (main.getNumChannels(), 2); ++c)
        readRing (dryRing[c].data(), ringSize, from, main.getWritePointer (c), n);
    samplesMissed = std::min (samplesMissed + n, ringSize);
}

bool BypassPath::takeMissed (int blockStart, int latency, float gain, int channels, juce::AudioBuffer<float>& missed) noexcept
{
    // Only what was missed: after a bypass shorter than the latency, the rest of the processing's
    // delay line already holds the right audio.
    const int d = std::min ({ latency, samplesMissed, (int) catchUp[0].size(), (int) catchUp[1].size() });
    const int used = std::min (channels, 2);
    samplesMissed = 0;
    if (d < 1 || used < 1)
        return false;

    float* scratch[2] = { catchUp[0].data(), catchUp[1].data() };
    for (int c = 0; c < used; ++c)
    {
        readRing (dryRing[c].data(), ringSize, blockStart - d, scratch[c], d);
        if (! exactlyEqual (gain, 1.0f))
            juce::FloatVectorOperations::multiply (scratch[c], gain, d);
    }
    missed.setDataToReferTo (scratch, used, d);
    return true;
}

void BypassPath::crossfade (juce::AudioBuffer<float>& main, int blockStart, int latency, bool bypassed, double sampleRate) noexcept
{
    if (! bypassed && ! (mix > 0.0f))
        return;

    const int n = main.getNumSamples();
    const int used = std::min (main.getNumChannels(), 2);
    const int from = alignedStart (blockStart, latency);
    const float target = bypassed ? 1.0f : 0.0f;
    const float step = 1.0f / (float) (sampleRate * 0.008);
    float m = mix;
    float* out[2] = { main.getWritePointer (0), used > 1 ? main.getWritePointer (1) : nullptr };
    // Samples begin .. end of the block against the ring from position at on.
    auto fade = [&] (int begin, int end, int at) noexcept {
        const float* dry[2] = { dryRing[0].data() + at, dryRing[1].data() + at };
        for (int i = begin; i < end; ++i)
        {
            m += juce::jlimit (-step, step, target - m);
            for (int c = 0; c < used; ++c)
                out[c][i] = out[c][i] * (1.0f - m) + dry[c][i - begin] * m;
        }
    };
    const int first = std::min (n, ringSize - from);
    fade (0, first, from);
    fade (first, n, 0);
    mix = m;
}
} // namespace family
