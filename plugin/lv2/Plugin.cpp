#include "plugin/lv2/Plugin.h"

#include "plugin/lv2/StateString.h"

#include "family/Ring.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace lv2plugin
{
namespace
{
// The framework's message thread and its singletons, shared by every instance and the editor,
// made with the first instance and released with the last.
std::mutex frameworkMutex;
int frameworkUsers = 0;
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
} // namespace

void holdFramework()
{
    const std::lock_guard<std::mutex> lock (frameworkMutex);
    if (frameworkUsers++ == 0)
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void releaseFramework()
{
    const std::lock_guard<std::mutex> lock (frameworkMutex);
    if (--frameworkUsers == 0)
        framework.reset();
}

float plainOf (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

void setFromPort (juce::RangedAudioParameter& p, float plain) noexcept
{
    if (std::isnan (plain))
        return;
    const auto& range = p.getNormalisableRange();
    const float normalised = p.convertTo0to1 (juce::jlimit (range.start, range.end, plain));
    if (normalised == p.getValue())
        return;
    // As the framework's VST3 wrapper hands a host's change to the processor: the value and the
    // parameter's listeners (the tree's raw value, the editor's attachments), nothing back to the host.
    p.setValue (normalised);
    p.sendValueChangedMessageToListeners (normalised);
}

Instance::Instance (double sampleRate, int hint) : rate (sampleRate), blockHint (hint)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    proc = std::make_unique<ThrackAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // A host starts every port at its default (the parameter's), and so does the plug-in.
    for (int i = 0; i < lv2port::numParameters; ++i)
        if ((parameters[i] = proc->parameters.getParameter (lv2port::parameterIds[i])) != nullptr)
            seen[i] = parameters[i]->convertFrom0to1 (parameters[i]->getDefaultValue());
    // An unconnected control port reads as the value last taken: it never changes anything.
    for (int i = 0; i < lv2port::numParameters; ++i)
        controls[i] = &seen[i];
    for (auto& s : scratch)
        s.assign ((size_t) largestBlock, 0.0f);
}

void Instance::connect (std::uint32_t port, void* data) noexcept
{
    if (port <= lv2port::outR)
        audio[port] = static_cast<float*> (data);
    else if (port < lv2port::firstParameter + lv2port::numParameters)
    {
        const auto i = port - lv2port::firstParameter;
        controls[i] = data != nullptr ? static_cast<const float*> (data) : &seen[i];
    }
    else if (port == lv2port::enabled)
        enabledPort = static_cast<const float*> (data);
    else if (port == lv2port::latency)
        latencyPort = static_cast<float*> (data);
}

void Instance::activate()
{
    // Every activation starts the engine as the first one does: from its initial settings, turning
    // to the parameters' values as the first block begins, as a fresh processor does in any host
    // and in tarnel-render. (Prepared again, the engine would start at the values it last took: a
    // host that activates the plug-in more than once while it opens a session, as Ardour does,
    // would hear the session's first hits slightly otherwise than before it was saved.)
    proc->engine.setParameters (0.0f, 0.0f, 0.0f, 0.0f);
    proc->setPlayConfigDetails (2, 2, rate, blockHint);
    proc->setRateAndBufferSizeDetails (rate, blockHint);
    proc->prepareToPlay (rate, blockHint);
}

void Instance::takePorts() noexcept
{
    // A port counts when the host changes it. The ports are the host's; after a restore they hold
    // what the host restored with the state (the same values, when it stored both), or still what
    // they held before (a host that stores no port values, and every session and preset of 0.9.4,
    // which had no ports to store): then what the state set stays until the host moves the port.
    // Most runs change nothing: a port holding the very bits last taken is passed over at once.
    for (int i = 0; i < lv2port::numParameters; ++i)
    {
        std::uint32_t now, before;
        std::memcpy (&now, controls[i], sizeof now);
        std::memcpy (&before, &seen[i], sizeof before);
        if (now == before || parameters[i] == nullptr)
            continue;
        const float v = *controls[i];
        if (v != seen[i] && ! std::isnan (v))
        {
            setFromPort (*parameters[i], v);
            seen[i] = v;
        }
    }
}

namespace
{
bool overlaps (const float* a, const float* b, std::uint32_t n) noexcept
{
    return a != nullptr && b != nullptr && a < b + n && b < a + n;
}
} // namespace

void Instance::run (std::uint32_t frames) noexcept
{
    takePorts();
    const bool hostBypass = enabledPort != nullptr && ! (*enabledPort > 0.5f);
    const auto process = [&] (juce::AudioBuffer<float>& block) {
        if (hostBypass)
            proc->processBlockBypassed (block, noMidi);
        else
            proc->processBlock (block, noMidi);
    };

    // Where the host's output buffers are its own (or each its channel's input, in place), the
    // input goes there and is shaped in place. Otherwise (an output missing, or holding the other
    // channel's input) the plug-in's own buffers take the run.
    float* const outs[2] = { audio[lv2port::outL], audio[lv2port::outR] };
    const float* const ins[2] = { audio[lv2port::inL], audio[lv2port::inR] };
    if (frames > 0 && outs[0] != nullptr && outs[1] != nullptr && ! overlaps (outs[0], outs[1], frames)
        && ! overlaps (outs[0], ins[1], frames) && ! overlaps (outs[1], ins[0], frames))
    {
        for (int c = 0; c < 2; ++c)
        {
            if (ins[c] == nullptr)
                std::memset (outs[c], 0, sizeof (float) * frames);
            else if (ins[c] == outs[c])
                continue;
            else if (frames <= 8 && ! overlaps (outs[c], ins[c], frames))
                family::copyFloats (outs[c], ins[c], (int) frames); // a short run: no call
            else
                std::memmove (outs[c], ins[c], sizeof (float) * frames);
        }
        for (std::uint32_t done = 0; done < frames;)
        {
            const int n = (int) juce::jmin<std::uint32_t> (frames - done, (std::uint32_t) largestBlock);
            float* chans[2] = { outs[0] + done, outs[1] + done };
            juce::AudioBuffer<float> block (chans, 2, n);
            process (block);
            done += (std::uint32_t) n;
        }
    }
    else
    {
        for (std::uint32_t done = 0; done < frames;)
        {
            const int n = (int) juce::jmin<std::uint32_t> (frames - done, (std::uint32_t) largestBlock);
            float* chans[2] = { scratch[0].data(), scratch[1].data() };
            for (int c = 0; c < 2; ++c)
            {
                if (ins[c] != nullptr)
                    std::memcpy (chans[c], ins[c] + done, sizeof (float) * (size_t) n);
                else
                    std::memset (chans[c], 0, sizeof (float) * (size_t) n);
            }
            juce::AudioBuffer<float> block (chans, 2, n);
            process (block);
            for (int c = 0; c < 2; ++c)
                if (outs[c] != nullptr)
                    std::memcpy (outs[c] + done, chans[c], sizeof (float) * (size_t) n);
            done += (std::uint32_t) n;
        }
    }

    if (latencyPort != nullptr)
        *latencyPort = (float) proc->getLatencySamples();
}

// --- the C interface ---------------------------------------------------------------------------

namespace
{
struct Handle
{
    explicit Handle (double rate, int hint) : instance (rate, hint) {}
    Instance instance;
    LV2_URID atomString = 0, stateKey = 0;
};

// The block length the host promises, where it says one: its nominal length, else its largest,
// at most the longest stretch the plug-in runs at once.
int blockHintFrom (const LV2_Options_Option* options, LV2_URID_Map* map)
{
    if (options == nullptr || map == nullptr)
        return largestBlock;
    const LV2_URID atomInt = map->map (map->handle, LV2_ATOM__Int);
    const LV2_URID nominal = map->map (map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID maximum = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    int hintNominal = 0, hintMax = 0;
    for (auto* o = options; o->key != 0; ++o)
    {
        if (o->type != atomInt || o->size != sizeof (std::int32_t) || o->value == nullptr)
            continue;
        const auto v = *static_cast<const std::int32_t*> (o->value);
        if (o->key == nominal)
            hintNominal = v;
        else if (o->key == maximum)
            hintMax = v;
    }
    const int hint = hintNominal > 0 ? hintNominal : hintMax;
    return hint > 0 ? juce::jmin (hint, largestBlock) : largestBlock;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*> ((*f)->data);
        else if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*> ((*f)->data);
    }
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return nullptr;

    // The description requires urid:map, but a host that only renders (lilv's lv2apply) offers no
    // feature at all: it gets the plug-in all the same, without state.
    holdFramework();
    auto* h = new Handle (rate, blockHintFrom (options, map));
    if (map != nullptr)
    {
        h->atomString = map->map (map->handle, LV2_ATOM__String);
        h->stateKey = map->map (map->handle, lv2port::stateKey);
    }
    return h;
}

void connectPort (LV2_Handle h, std::uint32_t port, void* data)
{
    static_cast<Handle*> (h)->instance.connect (port, data);
}

void activate (LV2_Handle h)
{
    static_cast<Handle*> (h)->instance.activate();
}

void run (LV2_Handle h, std::uint32_t frames)
{
    static_cast<Handle*> (h)->instance.run (frames);
}

void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle h)
{
    delete static_cast<Handle*> (h);
    releaseFramework();
}

LV2_State_Status save (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                       const LV2_Feature* const*)
{
    auto* h = static_cast<Handle*> (instance);
    if (h->stateKey == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    juce::MemoryBlock block;
    h->instance.processor().getStateInformation (block);
    const auto text = lv2state::encode (block);
    const auto* utf8 = text.toRawUTF8();
    return store (handle, h->stateKey, utf8, std::strlen (utf8) + 1, h->atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t,
                          const LV2_Feature* const*)
{
    auto* h = static_cast<Handle*> (instance);
    if (h->stateKey == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* data = retrieve (handle, h->stateKey, &size, &type, &flags);
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != h->atomString || size == 0)
        return LV2_STATE_ERR_BAD_TYPE;
    const auto block = lv2state::decode (static_cast<const char*> (data), size);
    if (! block || block->getSize() > (size_t) std::numeric_limits<int>::max())
        return LV2_STATE_ERR_UNKNOWN;
    h->instance.processor().setStateInformation (block->getData(), (int) block->getSize());
    h->instance.restores.fetch_add (1);
    return LV2_STATE_SUCCESS;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return nullptr;
}

} // namespace

ThrackAudioProcessor* processorOf (void* handle) noexcept
{
    return handle != nullptr ? &static_cast<Handle*> (handle)->instance.processor() : nullptr;
}

std::atomic<int>* restoresOf (void* handle) noexcept
{
    return handle != nullptr ? &static_cast<Handle*> (handle)->instance.restores : nullptr;
}

namespace
{
const LV2_Descriptor descriptor { lv2port::pluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
} // namespace
} // namespace lv2plugin

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    return index == 0 ? &lv2plugin::descriptor : nullptr;
}
