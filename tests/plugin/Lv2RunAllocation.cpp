// The LV2's run allocates nothing, from its first run on, whatever the host's run lengths and
// whatever it changes through the ports. The bundle's binary is loaded into this binary, whose
// operator new it then calls (the binary exports it), so its allocations are counted too.
#include <gtest/gtest.h>

#include "tests/host/LilvHost.h"
#include "tests/plugin/AllocationCount.h"

TEST (NoAllocation, Lv2RunAtAnyLengthAndPortChange)
{
    lilvhost::World w;
    ASSERT_NE (w.plugin, nullptr);
    for (const bool options : { true, false })
    {
        SCOPED_TRACE (options ? "block lengths offered" : "nothing offered");
        lilvhost::Instance lv2 (w, { options, 4096, 256 }, 20000);
        ASSERT_TRUE (lv2);
        juce::Random rng (7);
        for (auto& a : lv2.audio)
            for (auto& s : a)
                s = rng.nextFloat() * 0.5f - 0.25f;

        struct Step { const char* symbol; float value; };
        const std::vector<std::vector<Step>> phases = {
            {},
            { { "thrack", 100.0f }, { "amount", 60.0f }, { "air", 1.0f } },
            { { "mode", 1.0f }, { "inGain", 6.0f }, { "outGain", -3.0f }, { "gainMatch", 1.0f } },
            { { "mode", 4.0f }, { "delta", 1.0f } },
            { { "delta", 0.0f }, { "bypass", 1.0f } },
            { { "bypass", 0.0f }, { "enabled", 0.0f } },
            { { "enabled", 1.0f }, { "thrack", -80.0f } },
        };
        alloccount::start();
        for (const auto& phase : phases)
        {
            for (const auto& step : phase)
                lv2.port (step.symbol) = step.value;
            for (const uint32_t length : { 1u, 7u, 64u, 4096u, 8192u, 12000u, 20000u })
                lv2.run (length);
        }
        EXPECT_EQ (alloccount::stop(), 0);
    }
}
