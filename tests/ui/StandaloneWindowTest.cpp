// The Standalone's window as a musician meets it: the feedback guard follows the device type until
// the person sets it, and the editor keeps its scaling rules in a window of any shape. The window
// is built off screen on settings held in memory; no audio device needs to exist.
#include <gtest/gtest.h>

#include "plugin/StandaloneWindow.h"

namespace
{
// The device type the settings name, as the audio settings' list sets it; the window hears of it
// through the device manager's change message, delivered here at once.
void chooseDeviceType (thrack::StandaloneWindow& window, const juce::String& type)
{
    auto& devices = window.getHolder().deviceManager;
    devices.setCurrentAudioDeviceType (type, true);
    devices.dispatchPendingMessages();
}

bool muted (thrack::StandaloneWindow& window)
{
    return (bool) window.getHolder().getMuteInputValue().getValue();
}

// The largest size at the editor's own shape and within its limits that a room holds.
juce::Rectangle<int> fitted (juce::AudioProcessorEditor& editor, juce::Rectangle<int> room)
{
    auto* c = editor.getConstrainer();
    const double aspect = c->getFixedAspectRatio();
    double w = std::floor (juce::jlimit ((double) c->getMinimumWidth(), (double) c->getMaximumWidth(),
                                         juce::jmin ((double) room.getWidth(), room.getHeight() * aspect)));
    return juce::Rectangle<int> ((int) w, (int) std::lround (w / aspect)).withCentre (room.getCentre());
}
} // namespace

TEST (StandaloneWindow, TheFeedbackGuardFollowsTheDeviceTypeUntilThePersonSetsIt)
{
    juce::PropertySet settings;
    thrack::StandaloneWindow window (settings);
    const int editorHeight = window.getEditor()->getHeight();

    chooseDeviceType (window, "ALSA");
    EXPECT_TRUE (muted (window));
    EXPECT_TRUE (window.mutedBarShown());
    const int withBar = window.getContentComponent()->getHeight();

    chooseDeviceType (window, "JACK");
    EXPECT_FALSE (muted (window));
    EXPECT_FALSE (window.mutedBarShown());
    EXPECT_EQ (window.getContentComponent()->getHeight(), withBar - 44) << "the window gives the bar's room back";
    EXPECT_EQ (window.getEditor()->getHeight(), editorHeight) << "the editor keeps its size";

    // The person ticks "Mute audio input" (by the box in the settings): JACK no longer unmutes.
    chooseDeviceType (window, "ALSA");
    settings.setValue (thrack::StandaloneWindow::muteChosenKey, true);
    chooseDeviceType (window, "JACK");
    EXPECT_TRUE (muted (window));
    EXPECT_TRUE (window.mutedBarShown());
}

TEST (StandaloneWindow, AnInputUnmutedByAnEarlierVersionStaysUnmutedOnAnyDevice)
{
    juce::PropertySet settings;
    settings.setValue ("shouldMuteInput", false); // only a person unticked the box, before
    thrack::StandaloneWindow window (settings);
    chooseDeviceType (window, "ALSA");
    EXPECT_FALSE (muted (window));
    EXPECT_FALSE (window.mutedBarShown());
    EXPECT_TRUE (settings.getBoolValue (thrack::StandaloneWindow::muteChosenKey));
}

TEST (StandaloneWindow, TheEditorFitsWindowsOfOtherShapesAtItsOwnShapeAndTheWindowFollowsTheEditor)
{
    juce::PropertySet settings;
    thrack::StandaloneWindow window (settings);
    chooseDeviceType (window, "JACK"); // no bar: the editor has the room below the menu bar
    auto* content = window.getContentComponent();
    auto* editor = window.getEditor();
    const int menu = content->getHeight() - editor->getHeight();
    auto* c = editor->getConstrainer();
    ASSERT_GT (c->getFixedAspectRatio(), 0.0);

    const struct
    {
        const char* what;
        int width, height;
    } shapes[] = {
        { "maximised on a large screen: 250 % at most, centred", 3000, 2000 },
        { "wider than the editor", 1600, 500 },
        { "taller than the editor", 800, 1100 },
        { "the editor's own shape at 150 %", c->getMinimumWidth() * 15 / 7, 0 },
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.what);
        const int height = shape.height > 0 ? shape.height : (int) std::lround (shape.width / c->getFixedAspectRatio()) + menu;
        content->setSize (shape.width, height);
        const auto room = juce::Rectangle<int> (0, menu, shape.width, height - menu);
        EXPECT_EQ (editor->getBounds(), fitted (*editor, room));
        EXPECT_TRUE (room.contains (editor->getBounds()));
        EXPECT_LE (editor->getWidth(), c->getMaximumWidth());
    }

    // The editor asks for another size (its corner, its scale steps): the window takes that size.
    editor->setSize (c->getMinimumWidth(), c->getMinimumHeight());
    EXPECT_EQ (content->getWidth(), c->getMinimumWidth());
    EXPECT_EQ (content->getHeight(), c->getMinimumHeight() + menu);
    EXPECT_EQ (editor->getPosition(), juce::Point<int> (0, menu));
}
