#pragma once

#include "family/FamilyLookAndFeel.h"
#include "family/IoHost.h"

#include <vector>

namespace family
{
// A vertical input or output meter polling its tap of the I/O stage every 33 ms: peak bars, hold
// lines, the loudest peak so far, the clip mark and the peak / true-peak mode word.
class LevelMeter : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer
{
public:
    LevelMeter (IoHost& host, bool isOutput, int titleY = 58, int bottomMargin = 14);
    ~LevelMeter() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // True when VA_PICTURE is set (read once per process).
    static bool pictureMode();

    // The loudest peak so far as the meter writes it: "-inf", else dB with one decimal ("-3.2", "0.0", "1.5").
    static juce::String peakText (float linearPeak);

    // The texts the meter draws, each in the room it is drawn in: the title, the mode word (both
    // of its words), the number (its widest reading) and the scale's labels.
    std::vector<TextRoom> textRooms() const;

    // Read access for tests and tools.
    const FamilyLookAndFeel& getLook() const noexcept { return look; }
    int getChannelCount() const noexcept { return channelCount; }
    float getPeakSoFar() const noexcept { return peakSoFar; }
    int getClipTicks() const noexcept { return clipTicks; }
    float getBar (int channel) const noexcept { return bar[channel]; }
    float getHold (int channel) const noexcept { return hold[channel]; }

private:
    struct Layout
    {
        float barX, top, barTop, barH, barBottom;
        float y (float dB) const noexcept; // the height of a level on the bars
    };
    Layout layout() const noexcept;
    juce::Rectangle<int> wordsArea() const;
    TextRoom titleRoom() const;
    TextRoom modeWordRoom (bool truePeak) const;
    TextRoom numberRoom (const juce::String& number) const;
    TextRoom scaleLabelRoom (size_t mark) const;
    juce::Rectangle<int> barsArea() const noexcept;

    // What a paint would show of the readings, to repaint only what changes from tick to tick.
    struct Shown
    {
        int channels = 0;
        float barY[2] = { -1.0f, -1.0f }, holdY[2] = { -1.0f, -1.0f }; // -1: not shown
        bool clipLit = false, truePeak = false;
        juce::String number;
    };
    Shown shownNow() const;
    void repaintMovedBars (const Shown& before, const Shown& after);
    void paintBackdrop (juce::Graphics&) const;

    IoHost& host;
    FamilyLookAndFeel look;
    bool isOutput;
    int titleY;
    int bottomMargin;
    int channelCount = 2;
    int ticks = 0;
    float peakSoFar = 0.0f;
    int clipTicks = 0;
    float bar[2] = { -120.0f, -120.0f };
    float hold[2] = { -120.0f, -120.0f };
    int holdTicks[2] = { 0, 0 };

    Shown shown;
    // The parts that stay put, drawn at the screen's pixel scale for the theme and bars they show.
    juce::Image backdrop;
    float backdropScale = 0.0f;
    bool backdropDark = false;
    int backdropChannels = 0;
};
} // namespace family
