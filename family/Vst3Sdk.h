#pragma once

// The VST3 SDK's interfaces and helpers as the framework ships them (its VST3 hosting compiles the
// SDK's sources in): for reading and writing VST3 preset files and for talking to a VST3 module
// through the plain interfaces. Headers only; nothing of the SDK is compiled a second time.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
// JUCE 8.0.11 moved the VST3 headers into the headless processors module.
#if __has_include(<juce_audio_processors_headless/format_types/juce_VST3Headers.h>)
 #include <juce_audio_processors_headless/format_types/juce_VST3Headers.h>
#else
 #include <juce_audio_processors/format_types/juce_VST3Headers.h>
#endif
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#include <pluginterfaces/base/smartpointer.h>
