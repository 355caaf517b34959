#include "PresetFiles.h"

#include "plugin/StateFiles.h"

#include "family/Vst3Sdk.h"

namespace presetfiles
{
namespace
{
Steinberg::FUID componentClassId()
{
    Steinberg::FUID id;
    id.fromString (thrack::vst3ComponentClassId().toRawUTF8());
    return id;
}

juce::String turtleString (const juce::String& s)
{
    return "\"" + s.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// A decimal with a point ("50.0", "-2.5"), which lilv hands to a host as a float: a whole number
// would reach it as an integer, which not every host takes for a control port.
juce::String turtleDecimal (float v)
{
    juce::String s (v);
    return s.containsAnyOf (".eE") ? s : s + ".0";
}

const char* const turtlePrefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                   "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                   "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                   "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
} // namespace

juce::String lv2StateKey()
{
    return juce::String (pluginUri) + ":StateString";
}

juce::String lv2PresetUri (const thrack::FactoryPreset& preset)
{
    return juce::String (pluginUri) + "/presets/" + preset.slug();
}

juce::String vst3FileName (const thrack::FactoryPreset& preset)
{
    return preset.name + ".vstpreset";
}

juce::String lv2FileName (const thrack::FactoryPreset& preset)
{
    return preset.slug() + ".ttl";
}

juce::MemoryBlock vst3ComponentState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    // The wrapper appends its private data (none while the plug-in has a bypass parameter of its
    // own) between two 64-bit sizes and a marker, so that it can find it again on loading.
    juce::MemoryOutputStream trailer;
    trailer.writeInt64 (0);
    trailer.writeInt64 (0);
    trailer << "JUCEPrivateData";
    state.append (trailer.getData(), trailer.getDataSize());
    return state;
}

juce::MemoryBlock vst3PresetFile (juce::AudioProcessor& processor, const thrack::FactoryPreset& preset)
{
    auto component = vst3ComponentState (processor);

    juce::XmlElement meta ("MetaInfo");
    auto attribute = [&meta] (const char* id, const juce::String& value) {
        auto* a = meta.createNewChildElement ("Attr");
        a->setAttribute ("id", id);
        a->setAttribute ("value", value);
        a->setAttribute ("type", "string");
        a->setAttribute ("flags", "writeProtected");
    };
    attribute ("MediaType", "VstPreset");
    attribute ("PlugInName", "VA Tarnel");
    attribute ("PlugInCategory", "Fx");
    attribute ("Name", preset.name);
    attribute ("Comment", preset.description);
    auto format = juce::XmlElement::TextFormat().withoutHeader();
    format.newLineChars = "\n";
    format.lineWrapLength = 1000;
    const auto xml = meta.toString (format).trim();
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + xml + "\n";

    auto componentStream = Steinberg::owned (new Steinberg::MemoryStream (component.getData(), (Steinberg::TSize) component.getSize()));
    auto file = Steinberg::owned (new Steinberg::MemoryStream());
    if (! Steinberg::Vst::PresetFile::savePreset (file, componentClassId(), componentStream, nullptr, header.toRawUTF8(),
                                                  (Steinberg::int32) header.getNumBytesAsUTF8()))
        return {};
    return { file->getData(), (size_t) file->getSize() };
}

juce::String lv2PresetTurtle (juce::AudioProcessor& processor, const thrack::FactoryPreset& preset)
{
    // The LV2 stores and restores the processor's state block, base64, as one string; every
    // parameter's value is there a second time as its control port's, for hosts that restore only
    // port values (the port symbols are the parameter IDs).
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    juce::String t (turtlePrefixes);
    t << "<" << lv2PresetUri (preset) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
      << "\trdfs:label " << turtleString (preset.name) << " ;\n"
      << "\trdfs:comment " << turtleString (preset.description) << " ;\n";
    t << "\tlv2:port";
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]))
            t << (i == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol " << turtleString (p->getParameterID()) << " ;\n"
              << "\t\tpset:value " << turtleDecimal (p->convertFrom0to1 (p->getValue())) << "\n\t]";
    t << " ;\n"
      << "\tstate:state [\n"
      << "\t\t<" << lv2StateKey() << "> " << turtleString (state.toBase64Encoding()) << "\n"
      << "\t] .\n";
    return t;
}

juce::String lv2Manifest()
{
    juce::String t (turtlePrefixes);
    for (const auto& preset : thrack::factoryPresets())
        t << "<" << lv2PresetUri (preset) << ">\n"
          << "\ta pset:Preset ;\n"
          << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
          << "\trdfs:label " << turtleString (preset.name) << " ;\n"
          << "\trdfs:seeAlso <" << juce::URL::addEscapeChars (lv2FileName (preset), false) << "> .\n\n";
    return t;
}
} // namespace presetfiles
