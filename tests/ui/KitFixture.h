#pragma once

// What the UI kit's tests share: a family look hosting a control the way an editor does, pictures
// at twice the size (so hairlines cover whole pixels), synthetic mouse events and the host's view
// of parameter gestures.

#include "common/UiSupport.h"
#include "family/FamilyLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace uitest
{
// A parent with a FamilyLookAndFeel in the light or dark set; children inherit it.
struct Themed
{
    explicit Themed (bool dark)
    {
        look.setDark (dark);
        holder.setLookAndFeel (&look);
        holder.setSize (600, 400);
    }
    ~Themed() { holder.setLookAndFeel (nullptr); }

    juce::Component& host (juce::Component& c, juce::Rectangle<int> bounds)
    {
        holder.addAndMakeVisible (c);
        c.setBounds (bounds);
        c.sendLookAndFeelChange(); // as an editor does once it has its look: text boxes take its colours
        return c;
    }

    const FamilyPalette& pal() const { return look.palette(); }
    juce::Colour backdrop() const { return look.palette().background; }
    const char* name() const { return look.isDark() ? "dark" : "light"; }

    FamilyLookAndFeel look;
    juce::Component holder;
};

// The component drawn at twice its size on the theme's background.
inline juce::Image draw2x (const Themed& theme, juce::Component& c)
{
    return renderOn (c, theme.backdrop(), 2.0f);
}

// What a colour drawn at its own alpha over the backdrop ends up as.
inline juce::Colour over (juce::Colour backdrop, juce::Colour paint)
{
    return backdrop.overlaidWith (paint);
}

inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::Point<float> downAt = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             now, downAt, now, 1, false);
}

// A processor that plays nothing: the base of the test processors that only need parameters.
struct SilentProcessor : juce::AudioProcessor
{
    using juce::AudioProcessor::AudioProcessor;
    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override { return "silent"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// What a host sees of the processor's parameters: gestures and value changes.
struct HostView : juce::AudioProcessorListener
{
    explicit HostView (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostView() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    void reset() { begins = ends = changes = 0; }

    juce::AudioProcessor& processor;
    int begins = 0, ends = 0, changes = 0;
};
} // namespace uitest
