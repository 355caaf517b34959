#pragma once

// A VST3 host made of the plain VST3 interfaces, as a DAW drives a plug-in: the built bundle's
// module, its component and controller made by its factory, initialised with a host context,
// connected directly or through a proxy on each side, with a component handler that sees the
// controller's edits.

#include "HostFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>

#include "family/Vst3Sdk.h"

namespace plainvst3
{
using namespace Steinberg;

// The folder of a bundle's Linux module for the processor this test runs on (the VST3 bundle layout).
#if defined(__aarch64__)
constexpr const char* moduleFolder = "Contents/aarch64-linux";
#elif defined(__x86_64__)
constexpr const char* moduleFolder = "Contents/x86_64-linux";
#elif defined(__i386__)
constexpr const char* moduleFolder = "Contents/i386-linux";
#else
 #error "no VST3 module folder known for this processor"
#endif

// The module of the built bundle, entered once and kept for the whole run (the framework inside
// it keeps its threads until the process ends).
inline IPluginFactory* bundleFactory()
{
    static IPluginFactory* factory = [] () -> IPluginFactory* {
        const auto binary = juce::File (host::vst3Path()).getChildFile (moduleFolder).getChildFile ("VA Tarnel.so");
        void* library = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        auto entry = reinterpret_cast<bool (*) (void*)> (::dlsym (library, "ModuleEntry"));
        auto get = reinterpret_cast<IPluginFactory* (*) ()> (::dlsym (library, "GetPluginFactory"));
        if (entry == nullptr || get == nullptr || ! entry (library))
            return nullptr;
        return get();
    }();
    return factory;
}

// Reference counting for the small host objects below, deleted with their last reference.
template <typename Interface>
class HostObject : public Interface
{
public:
    virtual ~HostObject() = default;
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (wanted, Interface::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return (uint32) ++count; }
    uint32 PLUGIN_API release() override
    {
        const auto left = --count;
        if (left == 0)
            delete this;
        return (uint32) left;
    }

private:
    std::atomic<int> count { 1 };
};

// Integer attributes are all the plug-in's wrapper sends between its two halves.
class AttributeList : public HostObject<Vst::IAttributeList>
{
public:
    tresult PLUGIN_API setInt (AttrID id, int64 value) override { ints[id] = value; return kResultOk; }
    tresult PLUGIN_API getInt (AttrID id, int64& value) override
    {
        const auto found = ints.find (id);
        if (found == ints.end())
            return kResultFalse;
        value = found->second;
        return kResultOk;
    }
    tresult PLUGIN_API setFloat (AttrID, double) override { return kNotImplemented; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kNotImplemented; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kNotImplemented; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kNotImplemented; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kNotImplemented; }

private:
    std::map<std::string, int64> ints;
};

class Message : public HostObject<Vst::IMessage>
{
public:
    ~Message() override { attributes->release(); }
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

private:
    std::string id;
    AttributeList* attributes = new AttributeList();
};

// The host's context: a name, and the messages the plug-in asks for.
class HostContext : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        juce::String ("tests").copyToUTF16 ((juce::CharPointer_UTF16::CharType*) name, sizeof (Vst::String128));
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID classId, TUID wanted, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (classId, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (wanted, Vst::IMessage::iid))
        {
            *obj = static_cast<Vst::IMessage*> (new Message());
            return kResultOk;
        }
        *obj = nullptr;
        return kResultFalse;
    }
};

// The host's side of the controller's edits.
class ComponentHandler : public HostObject<Vst::IComponentHandler>
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

// What a host puts between the component and the controller when it keeps them apart (on other
// threads or in other processes): each side sees only this, and messages pass through it.
class ConnectionProxy : public HostObject<Vst::IConnectionPoint>
{
public:
    explicit ConnectionProxy (Vst::IConnectionPoint* sourceIn) : source (sourceIn) {}

    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override
    {
        destination = other;
        return source->connect (this);
    }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint*) override
    {
        const auto result = source->disconnect (this);
        destination = nullptr;
        return result;
    }
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        return destination != nullptr ? destination->notify (message) : kResultFalse;
    }

private:
    Vst::IConnectionPoint* source;
    Vst::IConnectionPoint* destination = nullptr;
};

// A component and its controller as a host makes them: created, initialised with the host's
// context, connected directly or through a proxy on each side.
struct Plugin
{
    explicit Plugin (bool throughProxies)
    {
        auto* factory = bundleFactory();
        if (factory == nullptr)
            return;
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component);
        }
        if (component == nullptr || component->initialize (hostContext) != kResultOk)
            return;
        TUID controllerId {};
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller) != kResultOk
            || controller->initialize (hostContext) != kResultOk)
            return;
        controller->setComponentHandler (handler);
        proxied = throughProxies;
        connect();
    }

    // Connects the two halves, directly or through a proxy on each side.
    void connect()
    {
        FUnknownPtr<Vst::IConnectionPoint> a (component), b (controller);
        if (a == nullptr || b == nullptr)
            return;
        if (proxied)
        {
            proxies = { owned (new ConnectionProxy (a)), owned (new ConnectionProxy (b)) };
            proxies.first->connect (b);
            proxies.second->connect (a);
        }
        else
        {
            a->connect (b);
            b->connect (a);
        }
        connected = { a, b };
    }

    ~Plugin()
    {
        if (proxies.first != nullptr)
        {
            proxies.first->disconnect (connected.second);
            proxies.second->disconnect (connected.first);
        }
        else if (connected.first != nullptr)
        {
            connected.first->disconnect (connected.second);
            connected.second->disconnect (connected.first);
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool ready() const { return component != nullptr && controller != nullptr && connected.first != nullptr; }

    // The controller's value and text of each parameter, in the host's order.
    std::vector<std::pair<double, juce::String>> values() const
    {
        std::vector<std::pair<double, juce::String>> out;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            const auto v = controller->getParamNormalized (info.id);
            Vst::String128 text {};
            controller->getParamStringByValue (info.id, v, text);
            out.emplace_back (v, juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) text)));
        }
        return out;
    }

    juce::MemoryBlock componentState() const
    {
        auto stream = owned (new MemoryStream());
        if (component->getState (stream) != kResultOk)
            return {};
        return { stream->getData(), (size_t) stream->getSize() };
    }

    void setComponentState (const juce::MemoryBlock& state)
    {
        auto copy = state;
        auto stream = owned (new MemoryStream (copy.getData(), (TSize) copy.getSize()));
        component->setState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (stream);
    }

    IPtr<HostContext> hostContext = owned (new HostContext());
    IPtr<ComponentHandler> handler = owned (new ComponentHandler());
    bool proxied = false;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    std::pair<IPtr<ConnectionProxy>, IPtr<ConnectionProxy>> proxies;
    std::pair<FUnknownPtr<Vst::IConnectionPoint>, FUnknownPtr<Vst::IConnectionPoint>> connected;
};

} // namespace plainvst3
