// tarnel-presets: writes the factory presets (plugin/FactoryPresets.cpp) as VST3 preset files and
// as an LV2 preset bundle. The build runs it; each preset is made by setting a fresh processor to it
// through its parameters and storing the state that processor gives.
//
//   tarnel-presets VST3_FOLDER LV2_BUNDLE_FOLDER
//
// Both folders are emptied of earlier presets first, so a renamed preset leaves no stale file.

#include <cstdio>

#include "PresetFiles.h"
#include "plugin/PluginProcessor.h"

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "tarnel-presets: %s\n", message.toRawUTF8());
    return 1;
}

bool prepareFolder (const juce::File& folder, const char* pattern)
{
    if (! folder.createDirectory())
        return false;
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, pattern))
        if (! old.deleteFile())
            return false;
    return true;
}

int run (const juce::File& vst3Folder, const juce::File& lv2Folder)
{
    if (! prepareFolder (vst3Folder, "*.vstpreset"))
        return fail ("cannot prepare " + vst3Folder.getFullPathName());
    if (! prepareFolder (lv2Folder, "*.ttl"))
        return fail ("cannot prepare " + lv2Folder.getFullPathName());

    for (const auto& preset : thrack::factoryPresets())
    {
        ThrackAudioProcessor processor;
        thrack::applyFactoryPreset (processor, preset);

        const auto vst3 = presetfiles::vst3PresetFile (processor, preset);
        const auto vst3File = vst3Folder.getChildFile (presetfiles::vst3FileName (preset));
        if (vst3.isEmpty() || ! vst3File.replaceWithData (vst3.getData(), vst3.getSize()))
            return fail ("cannot write " + vst3File.getFullPathName());

        const auto lv2File = lv2Folder.getChildFile (presetfiles::lv2FileName (preset));
        if (! lv2File.replaceWithText (presetfiles::lv2PresetTurtle (processor, preset), false, false, "\n"))
            return fail ("cannot write " + lv2File.getFullPathName());
    }
    const auto manifest = lv2Folder.getChildFile ("manifest.ttl");
    if (! manifest.replaceWithText (presetfiles::lv2Manifest(), false, false, "\n"))
        return fail ("cannot write " + manifest.getFullPathName());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return fail ("usage: tarnel-presets VST3_FOLDER LV2_BUNDLE_FOLDER");
    // The processor's parameter tree needs the framework's message machinery (no window is opened).
    juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return run (cwd.getChildFile (juce::String::fromUTF8 (argv[1])), cwd.getChildFile (juce::String::fromUTF8 (argv[2])));
}
