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

bool DeltaStage::isDeltaOn() const noexcept
{
    return delta != nullptr && delta->load (std::memory_order_relaxed) > 0.5f;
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

    for (int c = 0; c < used; ++c)
    {
        const float* in = main.getReadPointer (c);
        float* ring = rings[c].data();
        float* out = delayed[c].data();

        if (! delayedWanted)
            writeRing (ring, ringSize, writePos, in, n);
        else if (n + ld <= ringSize)
        {
            // Writing the whole block first overwrites nothing the delayed read still needs.
            writeRing (ring, ringSize, writePos, in, n);
            readRing (ring, ringSize, writePos - ld, out, n);
        }
        else
        {
            for (int i = 0, to = writePos, from = ringIndex (writePos - ld, ringSize); i < n; ++i)
            {
                ring[to] = in[i];
                out[i] = ring[from];
                to = to + 1 < ringSize ? to + 1 : 0;
                from = from + 1 < ringSize ? from + 1 : 0;
            }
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
