#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace family
{
// What a person typed into a value box, taken apart: a word before the number ("sustain", "off"),
// the number with its sign, and a unit after it ("db", "%"). Case, spaces, a Unicode minus and a
// decimal comma do not matter: "Sustain 20", "sustain20", "−6,5 dB" all read.
struct TypedValue
{
    juce::String word;            // lower-case letters before the number, or empty
    std::optional<double> number; // the number, signed; absent when only a word was typed
    bool signTyped = false;       // the number came with a + or - of its own
    juce::String unit;            // lower-case letters or "%" after the number, or empty
};

// Nothing when the text is not a word, a number and a unit in that order (each may be missing,
// not all of them).
std::optional<TypedValue> splitTypedValue (const juce::String& text);

// A gain in dB: "-6 dB", "−6 dB", "+3 dB", "-6", "0". Nothing for anything else.
std::optional<float> readDecibels (const juce::String& text);

// A float parameter that reads typed text with a reader of its own. Text the reader cannot read
// leaves the value where it is (the framework's own reading would take it as 0). What it reads is
// limited and snapped to the range as any value of the parameter is.
class TypedFloatParameter : public juce::AudioParameterFloat
{
public:
    using Reader = std::function<std::optional<float> (const juce::String&)>;

    TypedFloatParameter (const juce::ParameterID& id, const juce::String& parameterName, juce::NormalisableRange<float> valueRange,
                         float defaultValue, const juce::AudioParameterFloatAttributes& attributes, Reader reader);

    // The plain value the text stands for, not yet limited to the range; nothing when unreadable.
    std::optional<float> read (const juce::String& text) const;

    float getValueForText (const juce::String& text) const override;

private:
    Reader reader;
};

// Makes the slider's text box read typed text through the parameter it is attached to (call it
// after the attachment, which installs the framework's reading): unreadable text leaves the
// slider's value exactly as it was. Does nothing unless the parameter is a TypedFloatParameter.
void readTypedTextThrough (juce::Slider& slider, juce::RangedAudioParameter* parameter);
} // namespace family
