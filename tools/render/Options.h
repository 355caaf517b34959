#pragma once

#include <utility>
#include <vector>

#include "plugin/PluginProcessor.h"

namespace render
{
// The command line as typed, before any file is touched.
struct CommandLine
{
    juce::StringArray inputs;
    juce::String output; // -o: a file, or a folder for a batch
    juce::String statePath, saveStatePath;
    juce::String preset; // --preset: a factory preset by name, applied before the values below
    int blockSize = 512;
    bool raw = false, floatOut = false, demo = false, help = false, version = false, listPresets = false;
    bool force = false; // --force: replace read-only outputs too
    // Output format and sample format (--format, --bits, --quality); empty, 0 and -1: the defaults.
    juce::String format;
    int bits = 0;
    double quality = -1.0;
    int jobs = 0; // -j: files rendered at once; 0: one per core

    struct Value
    {
        juce::String id;      // parameter ID
        juce::String option;  // the option as typed, for messages
        juce::String text;    // the value as typed ("on" for a bare switch)
    };
    std::vector<Value> values;
};

constexpr int maxBlockSize = 8192;

// A decimal number, as options take them: an optional sign, digits with an optional point, an
// optional exponent; nothing else (no hexadecimal, no "inf" or "nan").
bool parseDecimal (const juce::String& text, double& value);

// Splits the arguments; false with a one-line `error` on an unknown option or a missing value.
bool parseCommandLine (const juce::StringArray& args, CommandLine& result, juce::String& error);

// Turns the factory preset (its values first) and the typed values into plain parameter values,
// checked against the parameters' own ranges and names (taken from `reference`). False with a
// one-line `error` naming the range, or with the names there are for an unknown preset.
bool resolveValues (const CommandLine& commandLine, ThrackAudioProcessor& reference,
                    std::vector<std::pair<juce::String, float>>& values, juce::String& error);

// The factory presets, one a line: the name as --preset takes it, then what it does.
juce::String presetListText();

const char* usageText();
} // namespace render
