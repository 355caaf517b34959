#pragma once

// The built LV2 as lilv's hosts run it (jalv, lv2apply, Carla and Ardour find plug-ins, ports,
// presets and states through lilv): the bundle's description read by lilv, an instance driven
// through the plain LV2 C interface with the host's own port buffers, states made and restored by
// lilv.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/lv2/Ports.h"

namespace lilvhost
{
inline juce::String bundlePath()
{
    if (auto* env = std::getenv ("TARNEL_LV2"))
        return env;
    return TARNEL_LV2_BUNDLE;
}

// URIDs as a host maps them.
struct Urids
{
    std::vector<std::string> names { "" };
    LV2_URID map (const char* s)
    {
        for (size_t i = 1; i < names.size(); ++i)
            if (names[i] == s)
                return (LV2_URID) i;
        names.emplace_back (s);
        return (LV2_URID) (names.size() - 1);
    }
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* s) { return static_cast<Urids*> (h)->map (s); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) -> const char* {
                                     auto* self = static_cast<Urids*> (h);
                                     return u < self->names.size() ? self->names[u].c_str() : nullptr;
                                 } };
};

// One lilv world that sees the plug-in's bundle and the given further bundles (a preset bundle),
// and nothing installed on the machine.
class World
{
public:
    explicit World (const std::vector<juce::String>& moreBundles = {})
    {
        world = lilv_world_new();
        for (auto path : std::vector<juce::String> { "/usr/lib/lv2/core.lv2", bundlePath() })
            loadBundle (path);
        for (const auto& path : moreBundles)
            loadBundle (path);
        auto* uri = lilv_new_uri (world, lv2port::pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }
    ~World()
    {
        nodes.clear();
        lilv_world_free (world);
    }

    void loadBundle (const juce::String& path)
    {
        auto* node = lilv_new_file_uri (world, nullptr, (juce::File (path).getFullPathName() + "/").toRawUTF8());
        lilv_world_load_bundle (world, node);
        lilv_node_free (node);
    }

    LilvNode* uri (const char* s) { nodes.emplace_back (lilv_new_uri (world, s), lilv_node_free); return nodes.back().get(); }
    LilvNode* string (const char* s) { nodes.emplace_back (lilv_new_string (world, s), lilv_node_free); return nodes.back().get(); }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;

private:
    std::vector<std::unique_ptr<LilvNode, void (*) (LilvNode*)>> nodes;
};

// What a host offers besides urid:map: nothing, the block lengths as options, or both.
struct Offer
{
    bool options = true;
    int maxBlock = 4096;
    int nominalBlock = 256;
};

// An instance at 48 kHz with every port connected to buffers of this host.
class Instance
{
public:
    Instance (World& w, Offer offer = {}, int capacity = 16384, bool activateNow = true) : world (w)
    {
        const auto atomInt = urids.map (LV2_ATOM__Int);
        maxBlock = offer.maxBlock, nominalBlock = offer.nominalBlock;
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &nominalBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        features.push_back ({ LV2_URID__map, &urids.mapFeature });
        features.push_back ({ LV2_URID__unmap, &urids.unmapFeature });
        if (offer.options)
        {
            features.push_back ({ LV2_OPTIONS__options, options.data() });
            features.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
        }
        for (auto& f : features)
            featureList.push_back (&f);
        featureList.push_back (nullptr);

        if (world.plugin != nullptr)
            instance = lilv_plugin_instantiate (world.plugin, 48000.0, featureList.data());
        if (instance == nullptr)
            return;
        for (auto& a : audio)
            a.assign ((size_t) capacity, 0.0f);
        for (uint32_t p = 0; p < lv2port::count; ++p)
        {
            auto* port = lilv_plugin_get_port_by_index (world.plugin, p);
            LilvNode* def = nullptr;
            lilv_port_get_range (world.plugin, port, &def, nullptr, nullptr);
            control[p] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            lilv_node_free (def);
            lilv_instance_connect_port (instance, p, p < 4 ? (void*) audio[p].data() : (void*) &control[p]);
        }
        if (activateNow)
            activate();
    }

    void deactivate()
    {
        lilv_instance_deactivate (instance);
        active = false;
    }

    void activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    explicit operator bool() const { return instance != nullptr; }

    float& port (const char* symbol)
    {
        for (int i = 0; i < lv2port::numParameters; ++i)
            if (std::string (symbol) == lv2port::parameterIds[i])
                return control[lv2port::firstParameter + (uint32_t) i];
        return control[lv2port::enabled];
    }

    // Runs the plug-in over `frames` samples of the input buffers, from `offset` on, in place
    // in the host's buffers (inputs and outputs are separate here, as most hosts keep them).
    void run (uint32_t frames, uint32_t offset = 0)
    {
        for (uint32_t c = 0; c < 4; ++c)
            lilv_instance_connect_port (instance, c, audio[c].data() + offset);
        lilv_instance_run (instance, frames);
    }

    // The state as a host stores it in a session: the plug-in's properties and the host's port
    // values, as turtle.
    juce::String savedState()
    {
        auto* state = lilv_state_new_from_instance (world.plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                    portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
        if (state == nullptr)
            return {};
        char* text = lilv_state_to_string (world.world, &urids.mapFeature, &urids.unmapFeature, state, "urn:tarnel:state", nullptr);
        juce::String s = text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
        lilv_free (text);
        lilv_state_free (state);
        return s;
    }

    // Restores a state (turtle text, or one lilv found on the LV2 path), port values and all.
    bool restore (LilvState* state)
    {
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, setPortValue, this, 0, featureList.data());
        lilv_state_free (state);
        return true;
    }
    bool restoreText (const juce::String& turtle) { return restore (lilv_state_new_from_string (world.world, &urids.mapFeature, turtle.toRawUTF8())); }

    World& world;
    Urids urids;
    std::vector<float> audio[4];
    float control[lv2port::count] {};
    LilvInstance* instance = nullptr;
    bool active = false;

private:
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* me = static_cast<Instance*> (self);
        for (uint32_t p = lv2port::firstParameter; p < lv2port::count; ++p)
        {
            auto* port = lilv_plugin_get_port_by_index (me->world.plugin, p);
            if (std::string (lilv_node_as_string (lilv_port_get_symbol (me->world.plugin, port))) == symbol && p != lv2port::latency)
            {
                *size = sizeof (float);
                *type = me->urids.map (LV2_ATOM__Float);
                return &me->control[p];
            }
        }
        *size = 0;
        return nullptr;
    }
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* me = static_cast<Instance*> (self);
        if (size != sizeof (float) || type != me->urids.map (LV2_ATOM__Float))
            return;
        for (uint32_t p = lv2port::firstParameter; p < lv2port::count; ++p)
        {
            auto* port = lilv_plugin_get_port_by_index (me->world.plugin, p);
            if (std::string (lilv_node_as_string (lilv_port_get_symbol (me->world.plugin, port))) == symbol)
                me->control[p] = *static_cast<const float*> (value);
        }
    }

    int32_t maxBlock = 0, nominalBlock = 0;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};

// The processor's state string in a saved state's turtle, and the parameter values it holds, by ID.
inline juce::String stateString (const juce::String& turtle)
{
    return turtle.fromFirstOccurrenceOf (juce::String ("<") + lv2port::stateKey + "> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}
} // namespace lilvhost
