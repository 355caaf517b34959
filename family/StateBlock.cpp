#include "family/StateBlock.h"

#include "family/XmlGuard.h"

#include <cmath>

namespace family
{
namespace
{
// The element name the framework's parameter tree gives each parameter's value.
const juce::Identifier parameterElement { "PARAM" };

// An element may repeat an attribute. The framework's tree keeps the first of them, but when it
// stores the tree again the last one's text wins: the plug-in would show one value and store
// another. The first is kept here, in every element, before the tree is made.
void keepFirstOfRepeatedAttributes (juce::XmlElement& element)
{
    juce::StringArray names, values;
    bool repeated = false;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);
        if (names.contains (name))
            repeated = true;
        else
            names.add (name), values.add (element.getAttributeValue (i));
    }
    if (repeated)
    {
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            element.setAttribute (names[i], values[i]);
    }
    for (auto* child : element.getChildIterator())
        keepFirstOfRepeatedAttributes (*child);
}

bool holdsParameter (const juce::ValueTree& element, const juce::String& paramID)
{
    return element.getProperty ("id").toString() == paramID;
}
} // namespace

juce::ValueTree readStateBlock (const void* data, int sizeInBytes, const juce::Identifier& stateType,
                                const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (storedLength <= 0)
        return {};
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, storedLength));
    if (! xmlReaderCanTake (text))
        return {};
    const auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
        return {};

    keepFirstOfRepeatedAttributes (*xml);
    auto tree = juce::ValueTree::fromXml (*xml);

    // The framework's tree takes a parameter's value from the first element holding its id,
    // whatever the element is called: an element of another name (one flipped bit turns "PARAM"
    // into "PARBM") would set the parameter, and be stored again under its wrong name.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (child.hasType (parameterElement))
            continue;
        for (const auto* param : parameters)
            if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (param))
                if (holdsParameter (child, ranged->paramID))
                {
                    tree.removeChild (i, nullptr);
                    break;
                }
    }

    // A parameter takes its value from the last "PARAM" element holding its id; the earlier ones would be
    // stored again as they came, holding other values: they go. A value that is not a number would
    // reach the audio as NaN (the parameter brings every other value into its range, but not that
    // one): it is taken as unreadable, and the parameter takes its default, as when the element
    // holds no value. Text without a number reads as 0, as the framework reads it, and is brought
    // into range like any other number.
    for (const auto* param : parameters)
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        juce::ValueTree last;
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            auto child = tree.getChild (i);
            if (! child.hasType (parameterElement) || ! holdsParameter (child, ranged->paramID))
                continue;
            if (last.isValid())
                tree.removeChild (i, nullptr);
            else
                last = child;
        }
        if (! last.hasProperty ("value"))
            continue;
        const auto value = (float) last.getProperty ("value");
        const auto& range = ranged->getNormalisableRange();
        if (std::isnan (value))
            last.removeProperty ("value", nullptr);
        else if (value < range.start || value > range.end)
            last.setProperty ("value", juce::jlimit (range.start, range.end, value), nullptr);
    }
    return tree;
}
} // namespace family
