#pragma once

#include <memory>
#include <unordered_map>

#include <juce_audio_formats/juce_audio_formats.h>

namespace render
{
// Opens a writer for `format` on `stream`. On success the writer owns the stream and `stream` is
// left empty; on failure `stream` is left as it was, for another try. Returns nullptr on failure.
inline std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (juce::AudioFormat& format,
                                                                   std::unique_ptr<juce::OutputStream>& stream,
                                                                   double sampleRate, int channels, int bits,
                                                                   const juce::StringPairArray& metadata = {})
{
// Newer JUCE takes the settings as one options object; its pointer-taking form is deprecated there.
#if __has_include(<juce_audio_formats/format/juce_AudioFormatWriterOptions.h>)
    std::unordered_map<juce::String, juce::String> values;
    for (const auto& key : metadata.getAllKeys())
        values[key] = metadata[key];
    return format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                               .withSampleRate (sampleRate)
                                               .withNumChannels (channels)
                                               .withBitsPerSample (bits)
                                               .withMetadataValues (values));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, metadata, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
#endif
}
} // namespace render
