#include "FactoryPresets.h"

namespace thrack
{
namespace
{
constexpr float kick = 0.0f, snare = 1.0f, toms = 2.0f, vox = 3.0f, vox2 = 4.0f;
constexpr float on = 1.0f;

// Values that differ from the defaults (Kick, amount 0, thrack 0, air off, gains 0 dB, match off).
struct Row
{
    const char* name; // UTF-8: the names use an en dash
    const char* description;
    std::vector<std::pair<juce::String, float>> values;
};

std::vector<FactoryPreset> makeTable()
{
    const Row rows[] = {
        { "Kick – more punch", "A harder beater hit with the low end kept in check, the peak trimmed back",
          { { "mode", kick }, { "amount", 25.0f }, { "thrack", 80.0f }, { "outGain", -6.5f } } },
        { "Kick – tighter tail", "Shortens the boom so the kick sits between the bass notes",
          { { "mode", kick }, { "amount", 20.0f }, { "thrack", 70.0f }, { "gainMatch", on } } },
        { "Kick – longer boom", "More sustain and body after the hit, for sparse arrangements",
          { { "mode", kick }, { "amount", 50.0f }, { "thrack", -60.0f }, { "outGain", 0.5f }, { "gainMatch", on } } },
        { "Snare – more crack", "Brings the stick hit forward with a brighter top",
          { { "mode", snare }, { "amount", 100.0f }, { "thrack", 70.0f }, { "air", on }, { "outGain", -6.0f } } },
        { "Snare – fatter body", "Lifts the ring and the wires after the hit",
          { { "mode", snare }, { "amount", 60.0f }, { "thrack", -50.0f }, { "gainMatch", on } } },
        { "Snare – crisp with air", "A touch more attack and an open, airy top end",
          { { "mode", snare }, { "amount", 50.0f }, { "thrack", 45.0f }, { "air", on }, { "outGain", -3.0f } } },
        { "Toms – more attack", "Clearer stick attack on rack and floor toms",
          { { "mode", toms }, { "amount", 40.0f }, { "thrack", 65.0f }, { "outGain", -1.5f } } },
        { "Toms – longer ring", "Lets the toms sing out after the hit",
          { { "mode", toms }, { "amount", 40.0f }, { "thrack", -60.0f }, { "gainMatch", on } } },
        { "Overheads – more snap", "Sharper cymbal and snare transients over the kit",
          { { "mode", snare }, { "amount", 20.0f }, { "thrack", 45.0f }, { "air", on }, { "gainMatch", on } } },
        { "Room mics – drier", "Pulls the room's decay down behind each hit",
          { { "mode", toms }, { "thrack", 55.0f }, { "gainMatch", on } } },
        { "Room mics – more ambience", "Brings the room's decay up between the hits",
          { { "mode", toms }, { "thrack", -70.0f }, { "inGain", -3.0f }, { "gainMatch", on } } },
        { "Drum bus – more punch", "Firmer hits across the whole kit at the same loudness",
          { { "mode", kick }, { "amount", 20.0f }, { "thrack", 55.0f }, { "gainMatch", on } } },
        { "Drum bus – fuller sustain", "Fills in the space between the hits at the same loudness",
          { { "mode", kick }, { "amount", 20.0f }, { "thrack", -40.0f }, { "gainMatch", on } } },
        { "Percussion – sharper hits", "Crisper claps, shakers and hand drums",
          { { "mode", snare }, { "amount", 30.0f }, { "thrack", 70.0f }, { "air", on }, { "outGain", -7.0f } } },
        { "Percussion – softer hits", "Rounds off spiky percussion so it sits further back",
          { { "mode", snare }, { "thrack", -90.0f }, { "gainMatch", on } } },
        { "Spoken voice – clearer consonants", "Lifts the starts of syllables for speech that cuts through",
          { { "mode", vox }, { "amount", 40.0f }, { "thrack", 60.0f }, { "gainMatch", on } } },
        { "Sung voice – airy presence", "Adds air and presence to a lead vocal, with a low cut for stage rumble",
          { { "mode", vox2 }, { "amount", 50.0f }, { "air", on }, { "gainMatch", on } } },
        { "Sung voice – more bite", "Firmer note starts so a sung line cuts through a busy mix",
          { { "mode", vox2 }, { "amount", 30.0f }, { "thrack", 50.0f }, { "gainMatch", on } } },
    };
    std::vector<FactoryPreset> table;
    for (const auto& row : rows)
        table.push_back ({ juce::String::fromUTF8 (row.name), juce::String::fromUTF8 (row.description), row.values });
    return table;
}

juce::String squashed (const juce::String& s)
{
    juce::String out;
    for (auto c : s.toLowerCase())
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            out << juce::String::charToString (c);
    return out;
}
} // namespace

juce::String FactoryPreset::slug() const
{
    juce::String out;
    bool dash = false;
    for (auto c : name.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128)
        {
            if (dash && out.isNotEmpty())
                out << "-";
            out << juce::String::charToString (c);
            dash = false;
        }
        else
            dash = true;
    }
    return out;
}

const std::vector<FactoryPreset>& factoryPresets()
{
    static const auto table = makeTable();
    return table;
}

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    const auto key = squashed (name);
    if (key.isEmpty())
        return nullptr;
    for (const auto& preset : factoryPresets())
        if (squashed (preset.name) == key)
            return &preset;
    return nullptr;
}

void applyFactoryPreset (juce::AudioProcessor& processor, const FactoryPreset& preset)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        float normalised = ranged->getDefaultValue();
        for (const auto& [id, plain] : preset.values)
            if (id == ranged->getParameterID())
                normalised = ranged->convertTo0to1 (plain);
        ranged->setValueNotifyingHost (normalised);
    }
}
} // namespace thrack
