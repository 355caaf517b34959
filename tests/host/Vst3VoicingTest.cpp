// Mode switches and "amount" automation while audio runs, through the VST3 bundle: the tone
// filters are recomputed on the fly with their states carried over, so nothing clicks.
#include "HostFixture.h"

namespace
{
// Largest step from one sample to the next in channel 0, and the largest magnitude.
std::pair<float, float> largestStepAndPeak (const juce::AudioBuffer<float>& b, int from)
{
    float step = 0.0f, peak = 0.0f;
    const float* x = b.getReadPointer (0);
    for (int i = std::max (from, 1); i < b.getNumSamples(); ++i)
    {
        step = std::max (step, std::abs (x[i] - x[i - 1]));
        peak = std::max (peak, std::abs (x[i]));
    }
    return { step, peak };
}
} // namespace

TEST (Vst3Host, ModeChangesAndAmountAutomationDoNotClick)
{
    const double fs = 48000.0;
    const int block = 64, blocks = 1500; // two seconds
    auto p = host::loadVst3 (fs, block);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (fs, block);
    host::settle();

    const double w = 2.0 * juce::MathConstants<double>::pi * 220.0 / fs;
    juce::AudioBuffer<float> out (2, blocks * block);
    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            out.setSample (c, i, (float) (0.5 * std::sin (w * i)));

    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // amount sweeps up and down every half second, mode steps through all five, air toggles
        const float phase = (float) ((b * block) % 24000) / 24000.0f;
        host::setPlain (*p, "amount", std::round (100.0f * (phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase)));
        if (b % 150 == 75)
            host::setPlain (*p, "mode", (float) ((b / 150) % 5));
        if (b % 400 == 200)
            host::setPlain (*p, "air", (float) ((b / 400) % 2 == 0));
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, b * block, block);
        p->processBlock (view, midi);
    }

    // A sine of the output's own peak level moves by at most peak * 2 sin(w/2) per sample; the tone
    // curve and the harmonics reshape it a little. A click from a switch would be a step well
    // above that (a hard switch of the tone filters jumps by up to half the signal).
    const auto [step, peak] = largestStepAndPeak (out, p->getLatencySamples() + 1);
    const float explained = peak * 2.0f * (float) std::sin (w / 2.0);
    EXPECT_LT (step, 1.5f * explained) << "largest step " << step << ", a sine at the peak level " << peak << " moves by " << explained;
    EXPECT_GT (out.getRMSLevel (0, 24000, 48000), 0.1f);
}
