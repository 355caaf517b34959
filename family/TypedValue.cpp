#include "family/TypedValue.h"

#include <cmath>

namespace family
{
namespace
{
bool isLetter (juce::juce_wchar c)
{
    return c >= 'a' && c <= 'z';
}

bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<TypedValue> splitTypedValue (const juce::String& text)
{
    // One form for everything a keyboard may give: lower case, no spaces, ASCII minus and point.
    juce::String t;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = juce::CharacterFunctions::toLowerCase (*p);
        if (juce::CharacterFunctions::isWhitespace (c) || c == 0xa0 || c == 0x202f)
            continue;
        if (c == 0x2212 || c == 0x2013) // minus sign, en dash
            c = '-';
        else if (c == ',')
            c = '.';
        t += juce::String::charToString (c);
    }

    TypedValue v;
    int i = 0;
    const int n = t.length();
    while (i < n && isLetter (t[i]))
        ++i;
    v.word = t.substring (0, i);

    double sign = 1.0;
    if (i < n && (t[i] == '+' || t[i] == '-'))
    {
        sign = t[i] == '-' ? -1.0 : 1.0;
        v.signTyped = true;
        ++i;
    }

    const int numberStart = i;
    int digits = 0, points = 0;
    while (i < n && (isDigit (t[i]) || t[i] == '.'))
    {
        digits += isDigit (t[i]) ? 1 : 0;
        points += t[i] == '.' ? 1 : 0;
        ++i;
    }
    if (points > 1 || (digits == 0 && (points > 0 || v.signTyped)))
        return std::nullopt;
    if (digits > 0)
    {
        const double magnitude = t.substring (numberStart, i).getDoubleValue();
        if (! std::isfinite (magnitude))
            return std::nullopt;
        v.number = sign * magnitude;
    }

    v.unit = t.substring (i);
    if (v.unit.isNotEmpty() && ! v.number.has_value())
        return std::nullopt; // a unit needs a number before it
    if (v.unit != "%" && ! v.unit.containsOnly ("abcdefghijklmnopqrstuvwxyz"))
        return std::nullopt;
    if (v.word.isEmpty() && ! v.number.has_value())
        return std::nullopt;
    return v;
}

std::optional<float> readDecibels (const juce::String& text)
{
    const auto v = splitTypedValue (text);
    if (! v || ! v->word.isEmpty() || ! v->number || ! (v->unit.isEmpty() || v->unit == "db"))
        return std::nullopt;
    return (float) *v->number;
}

TypedFloatParameter::TypedFloatParameter (const juce::ParameterID& id, const juce::String& parameterName,
                                          juce::NormalisableRange<float> valueRange, float defaultValue,
                                          const juce::AudioParameterFloatAttributes& attributes, Reader r)
    : juce::AudioParameterFloat (id, parameterName, valueRange, defaultValue, attributes), reader (std::move (r))
{
}

std::optional<float> TypedFloatParameter::read (const juce::String& text) const
{
    return reader != nullptr ? reader (text) : std::nullopt;
}

float TypedFloatParameter::getValueForText (const juce::String& text) const
{
    if (const auto plain = read (text))
        return convertTo0to1 (*plain);
    return convertTo0to1 (get());
}

void readTypedTextThrough (juce::Slider& slider, juce::RangedAudioParameter* parameter)
{
    auto* typed = dynamic_cast<TypedFloatParameter*> (parameter);
    if (typed == nullptr)
        return;
    // The slider limits and snaps what this returns, as it does any value it is given.
    slider.valueFromTextFunction = [&slider, typed] (const juce::String& text) {
        if (const auto plain = typed->read (text))
            return (double) *plain;
        return slider.getValue();
    };
}
} // namespace family
