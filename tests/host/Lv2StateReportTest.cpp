// What the LV2 tells its host after the host restores a state: the bundle's binary driven through
// the plain LV2 C interface (as Ardour, jalv or Carla drive it), so that the messages on its
// output port can be read one by one. A host shows the properties' values from these patch:Set
// messages, so every parameter must be among them with the value the plug-in now plays with,
// whether the restore changed it or not.

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

// The LV2 headers as the framework ships them (its LV2 host uses them too).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <juce_core/juce_core.h>

namespace
{
constexpr const char* uri = "https://velmora.audio/plugins/tarnel";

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
    static LV2_URID mapCallback (LV2_URID_Map_Handle h, const char* s) { return static_cast<Urids*> (h)->map (s); }
    const char* unmap (LV2_URID u) const { return u < names.size() ? names[u].c_str() : ""; }
};

// One instance of the bundle's plug-in, stereo, in blocks of 256, with its ports connected.
class RawLv2
{
public:
    RawLv2()
    {
        const juce::File bundle (TARNEL_LV2_BUNDLE);
        const auto binaries = bundle.findChildFiles (juce::File::findFiles, false, "*.so");
        if (binaries.size() != 1)
            return;
        const auto& binary = binaries.getReference (0);
        library = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto entry = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (library, "lv2_descriptor"));
        for (uint32_t i = 0; entry != nullptr && (descriptor = entry (i)) != nullptr; ++i)
            if (std::strcmp (descriptor->URI, uri) == 0)
                break;
        if (descriptor == nullptr)
            return;

        maxBlock = 256;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        const LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
            bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &bounded, nullptr };
        const auto path = bundle.getFullPathName() + "/";
        handle = descriptor->instantiate (descriptor, 48000.0, path.toRawUTF8(), features);
        if (handle == nullptr)
            return;
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));

        for (auto& b : audio)
            b.assign (256, 0.0f);
        for (uint32_t i = 0; i < 4; ++i)
            descriptor->connect_port (handle, i, audio[i].data());
        input.resize (8192 / sizeof (uint64_t));
        output.resize (8192 / sizeof (uint64_t));
        descriptor->connect_port (handle, 4, input.data());
        descriptor->connect_port (handle, 5, output.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->connect_port (handle, 7, &freeWheeling);
        descriptor->connect_port (handle, 8, &enabled);
        if (descriptor->activate != nullptr)
            descriptor->activate (handle);
    }

    ~RawLv2()
    {
        if (handle != nullptr)
        {
            if (descriptor->deactivate != nullptr)
                descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
        // The library stays loaded: the framework inside it keeps threads and singletons until exit.
    }

    bool ready() const { return handle != nullptr && state != nullptr; }

    // Runs one block, sending `sets` (property ID, plain value) first; returns the patch:Set
    // messages the plug-in wrote, by property ID.
    std::map<std::string, float> run (const std::vector<std::pair<const char*, float>>& sets = {})
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (input.data()), input.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : sets)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map ((std::string (uri) + ":" + id).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (output.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        descriptor->run (handle, 256);

        std::map<std::string, float> reported;
        if (out->atom.type != urids.map (LV2_ATOM__Sequence))
            return reported;
        for (auto* ev = lv2_atom_sequence_begin (&out->body); ! lv2_atom_sequence_is_end (&out->body, out->atom.size, ev);
             ev = lv2_atom_sequence_next (ev))
        {
            if (ev->body.type != urids.map (LV2_ATOM__Object))
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            if (obj->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            const LV2_Atom *property = nullptr, *value = nullptr;
            lv2_atom_object_get (obj, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID)
                || value->type != urids.map (LV2_ATOM__Float))
                continue;
            const std::string name = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            reported[name.substr (name.rfind (':') + 1)] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return reported;
    }

    // The state as the host stores it: key, type and bytes of each stored property.
    struct Stored
    {
        LV2_URID type;
        std::vector<char> bytes;
    };
    std::map<LV2_URID, Stored> save()
    {
        std::map<LV2_URID, Stored> stored;
        state->save (
            handle,
            [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status {
                auto& s = *static_cast<std::map<LV2_URID, Stored>*> (h);
                s[key] = { type, std::vector<char> (static_cast<const char*> (value), static_cast<const char*> (value) + size) };
                return LV2_STATE_SUCCESS;
            },
            &stored, 0, nullptr);
        return stored;
    }

    LV2_State_Status restore (std::map<LV2_URID, Stored>& stored)
    {
        return state->restore (
            handle,
            [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                auto& s = *static_cast<std::map<LV2_URID, Stored>*> (h);
                const auto it = s.find (key);
                if (it == s.end())
                    return nullptr;
                *size = it->second.bytes.size();
                *type = it->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return it->second.bytes.data();
            },
            &stored, 0, nullptr);
    }

private:
    Urids urids;
    LV2_URID_Map map { &urids, &Urids::mapCallback };
    LV2_Options_Option options[2] {};
    int32_t maxBlock = 256;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::vector<float> audio[4];
    std::vector<uint64_t> input, output;
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};

const char* const ids[] = { "mode", "amount", "thrack", "air", "inGain", "outGain", "gainMatch", "bypass", "delta" };
} // namespace

TEST (Lv2StateReport, EveryParameterIsReportedAfterARestore)
{
    // The state of one instance, set away from the defaults, restored into instances that stand
    // at the defaults, at other values, and already at the same values: after each restore, the
    // next block reports all nine parameters with the restored values, and later blocks are quiet.
    const std::vector<std::pair<const char*, float>> saved = { { "mode", 1.0f },   { "amount", 50.0f }, { "thrack", 60.0f },
                                                               { "air", 1.0f },    { "outGain", -3.0f } };
    RawLv2 source;
    ASSERT_TRUE (source.ready());
    source.run (saved);
    auto stored = source.save();
    ASSERT_FALSE (stored.empty());

    std::map<std::string, float> expected;
    for (const char* id : ids)
        expected[id] = 0.0f;
    for (const auto& [id, value] : saved)
        expected[id] = value;

    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> before;
    };
    for (const auto& c : { Case { "fresh instance", {} },
                           Case { "other values", { { "amount", 20.0f }, { "thrack", -40.0f }, { "inGain", 6.0f }, { "delta", 1.0f } } },
                           Case { "the same values", saved } })
    {
        SCOPED_TRACE (c.name);
        RawLv2 target;
        ASSERT_TRUE (target.ready());
        target.run (c.before);
        target.run();
        ASSERT_EQ (target.restore (stored), LV2_STATE_SUCCESS);
        EXPECT_EQ (target.run(), expected);
        EXPECT_TRUE (target.run().empty()) << "reports once";
    }
}

TEST (Lv2StateReport, HostSetsAreNotEchoed)
{
    // What the host sets itself is not sent back (the host knows it), and a broken state restores
    // nothing and reports nothing.
    RawLv2 lv2;
    ASSERT_TRUE (lv2.ready());
    lv2.run();
    EXPECT_TRUE (lv2.run ({ { "amount", 30.0f }, { "air", 1.0f } }).empty());

    std::map<LV2_URID, RawLv2::Stored> broken;
    auto good = lv2.save();
    ASSERT_EQ (good.size(), 1u);
    const auto key = good.begin()->first;
    broken[key] = { good.begin()->second.type, { 'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e', 0 } };
    lv2.restore (broken);
    EXPECT_TRUE (lv2.run().empty());
}
