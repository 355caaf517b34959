#pragma once

// The LV2's ports: the stereo audio ports, one control port per parameter (in the host's
// parameter order, symbols the parameter IDs), the host's bypass ("enabled") and the latency.
// The plug-in, its editor and its description (tarnel.ttl.in) share these numbers.

#include <cstdint>

namespace lv2port
{
enum : std::uint32_t
{
    inL = 0,
    inR = 1,
    outL = 2,
    outR = 3,
    firstParameter = 4, // "mode" ... "delta", 4 to 12
    enabled = 13,
    latency = 14,
    count = 15
};

constexpr int numParameters = 9;
constexpr const char* parameterIds[numParameters] = { "mode", "amount", "thrack", "air", "inGain", "outGain", "gainMatch", "bypass", "delta" };

constexpr const char* pluginUri = "https://velmora.audio/plugins/tarnel";
constexpr const char* uiUri = "https://velmora.audio/plugins/tarnel:UI";
// Where every version of the LV2 keeps the processor's state block (the 0.9.4 one did too).
constexpr const char* stateKey = "https://velmora.audio/plugins/tarnel:StateString";
} // namespace lv2port
