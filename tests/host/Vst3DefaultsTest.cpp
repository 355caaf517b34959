// What a VST3 host reads of the parameters before anything has moved: the bundle's module driven
// through the plain VST3 interfaces, component and controller made by its factory and connected as
// a host connects them. Hosts show these values (and the texts for them) in their parameter lists
// and automation lanes until the first change; they must be the defaults the editor shows.

#include "Vst3PlainHost.h"

namespace
{
using namespace plainvst3;

// The normalised values and texts of a processor linked into this test, as the editor shows them.
std::vector<std::pair<double, juce::String>> expected (ThrackAudioProcessor& p)
{
    std::vector<std::pair<double, juce::String>> out;
    for (auto* param : p.getParameters())
        out.emplace_back ((double) param->getValue(), param->getCurrentValueAsText());
    return out;
}

void expectSame (const std::vector<std::pair<double, juce::String>>& got, const std::vector<std::pair<double, juce::String>>& want)
{
    const char* const names[] = { "Drum", "Amount", "Thrack", "Air", "Input Gain", "Output Gain", "Gain Match", "Bypass", "Delta" };
    ASSERT_EQ (got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_NEAR (got[i].first, want[i].first, 1.0e-6) << names[i];
        EXPECT_EQ (got[i].second, want[i].second) << names[i];
    }
}
} // namespace

TEST (Vst3Defaults, ReadRightAfterLoadingAndAfterTheHostHandsBackTheComponentsState)
{
    host::framework();
    ThrackAudioProcessor fresh;
    const auto defaults = expected (fresh);
    EXPECT_EQ (defaults[2].second, "0");
    EXPECT_EQ (defaults[4].second, "0.0");

    for (const bool throughProxies : { false, true })
    {
        SCOPED_TRACE (throughProxies ? "connected through proxies" : "connected directly");
        Plugin plugin (throughProxies);
        ASSERT_TRUE (plugin.ready());
        {
            SCOPED_TRACE ("right after initialize and connect");
            expectSame (plugin.values(), defaults);
        }
        {
            // What most hosts do next: the component's state handed to the controller.
            SCOPED_TRACE ("after setComponentState with the component's own state");
            plugin.setComponentState (plugin.componentState());
            expectSame (plugin.values(), defaults);
        }
    }
}

namespace
{
// A state with four values away from their defaults, and the processor it came from.
struct StoredState
{
    StoredState()
    {
        host::setPlain (stored, "thrack", -35.0f);
        host::setPlain (stored, "inGain", 4.5f);
        host::setPlain (stored, "mode", 3.0f);
        host::setPlain (stored, "air", 1.0f);
        stored.getStateInformation (state);
    }
    ThrackAudioProcessor stored;
    juce::MemoryBlock state;
};
} // namespace

TEST (Vst3Defaults, AStoredStateIsWhatTheControllerReportsAfterSetComponentState)
{
    host::framework();
    StoredState s;
    Plugin plugin (false);
    ASSERT_TRUE (plugin.ready());
    plugin.setComponentState (s.state);
    expectSame (plugin.values(), expected (s.stored));
}
