#include "family/DeltaStage.h"
#include "family/Ring.h"

#include <algorithm>

namespace family
{
void DeltaStage::prepare (int maxBlock, int delay)
{
    const int block = std::max (1, maxBlock);
    ringSize = juce::jlimit (0, maxDelay, delay) + block;
    for (auto& r : rings)
    {
        r.assign ((size_t) ringSize, 0.0f);
        r.shrink_to_fit();
    }
    for (auto& d : delayed)
    {
        d.assign ((size_t) block, 0.0f);
        d.shrink_to_fit();
    }
    writePos = 0;
}

void DeltaStage::capture (const juce::AudioBuffer<float>& main, int latency, bool delayedWanted)
{
    const int n = main.getNumSamples();
    const int numChannels = main.getNumChannels();
    if (n < 1 || numChannels < 1 || ! ready())
        return;

    const int ld = juce::jlimit (0, maxDelay, latency);

    // The only allocation on the audio thread: a block longer than prepared for.
    if (delayed[0].size() < (size_t) n || delayed[1].size() < (size_t) n)
        for (auto& d : delayed)
            d.assign ((size_t) n, 0.0f);

    const int used = std::min (numChannels, 2);
    const int from = ringIndex (writePos - ld, ringSize);

    if (n + ld <= ringSize)
    {
        // Writing the whole block first overwrites nothing the delayed read still needs. Up to
        // the ring's end, then the rest from its start: the same pieces for both channels.
        const int firstIn = std::min (n, ringSize - writePos);
        const int firstOut = std::min (n, ringSize - from);
        for (int c = 0; c < used; ++c)
        {
            const float* in = main.getReadPointer (c);
            float* ring = rings[c].data();
            copyFloats (ring + writePos, in, firstIn);
            if (firstIn < n)
                copyFloats (ring, in + firstIn, n - firstIn);
            if (! delayedWanted)
                continue;
            float* out = delayed[c].data();
            copyFloats (out, ring + from, firstOut);
            if (firstOut < n)
                copyFloats (out + firstOut, ring, n - firstOut);
        }
    }
    else
        for (int c = 0; c < used; ++c)
        {
            const float* in = main.getReadPointer (c);
            float* ring = rings[c].data();
            float* out = delayed[c].data();
            if (! delayedWanted)
                writeRing (ring, ringSize, writePos, in, n);
            else
                for (int i = 0, to = writePos, at = from; i < n; ++i)
                {
                    ring[to] = in[i];
                    out[i] = ring[at];
                    to = to + 1 < ringSize ? to + 1 : 0;
                    at = at + 1 < ringSize ? at + 1 : 0;
                }
        }

    writePos = ringIndex (writePos + n, ringSize);
}

void DeltaStage::output (juce::AudioBuffer<float>& main, bool deltaOn) noexcept
{
    const int n = std::min (main.getNumSamples(), (int) std::min (delayed[0].size(), delayed[1].size()));
    const int numChannels = main.getNumChannels();
    if (n < 1 || numChannels < 1 || ! ready() || ! deltaOn)
        return;

    const int used = std::min (numChannels, 2);
    for (int c = 0; c < used; ++c)
    {
        float* x = main.getWritePointer (c);
        const float* d = delayed[c].data();
        for (int i = 0; i < n; ++i)
            x[i] = d[i] - x[i];
    }
    main.setNotClear();
}

} // namespace family
