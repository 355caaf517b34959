#include "family/ScalingEditor.h"

#include "family/Preferences.h"

#include <cmath>

namespace family
{
namespace
{
constexpr int meterWidth = 64, stripHeight = 78;

int roundHalfEven (double v)
{
    return (int) std::nearbyint (v); // the default rounding mode: halves to even
}
} // namespace

ScalingEditor::ScalingEditor (juce::AudioProcessor& p, std::unique_ptr<juce::Component> ownedContent)
    : juce::AudioProcessorEditor (p), content (std::move (ownedContent))
{
    jassert (content != nullptr);
    const int w = content->getWidth() < 2 ? 1 : content->getWidth();
    const int h = content->getHeight() < 2 ? 1 : content->getHeight();
    contentHeight = h;

    addAndMakeVisible (holder);
    holder.addAndMakeVisible (*content);

    if (auto* host = dynamic_cast<IoHost*> (&p))
    {
        strip = std::make_unique<IoStrip> (*host);
        inputMeter = std::make_unique<LevelMeter> (*host, false);
        holder.addAndMakeVisible (*inputMeter);
        outputMeter = std::make_unique<LevelMeter> (*host, true);
        holder.addAndMakeVisible (*outputMeter);
        // The strip in front of the meters: where the scale puts the meters' bottom edge inside a
        // row of pixels, that row belongs to the strip's top line, which the strip then draws over
        // the meters as it does over the content beside them, whole pixels and partial repaints alike.
        holder.addAndMakeVisible (*strip);
    }

    const bool meters = inputMeter != nullptr;
    baseWidth = meters ? w + 2 * meterWidth : w;
    baseHeight = strip != nullptr ? h + stripHeight : h;
    holder.setSize (baseWidth, baseHeight);
    const int m = meters ? meterWidth : 0;
    content->setBounds (m, 0, w, h);
    if (meters)
    {
        inputMeter->setBounds (0, 0, meterWidth, h);
        outputMeter->setBounds (w + meterWidth, 0, meterWidth, h);
    }
    if (strip != nullptr)
        strip->setBounds (0, h, baseWidth, stripHeight);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    setResizeLimits (baseWidth * 7 / 10, baseHeight * 7 / 10, baseWidth * 5 / 2, baseHeight * 5 / 2);

    // Through the guarded reader: a damaged preference file opens the window at its default size.
    const double s = preferredScale();
    setSize (roundHalfEven (baseWidth * s), roundHalfEven (baseHeight * s));
}

ScalingEditor::~ScalingEditor()
{
    // A failed save keeps the old size for next time; nothing to report.
    setPreferredScale ((double) getWidth() / (double) baseWidth);
    outputMeter.reset();
    inputMeter.reset();
    strip.reset();
    content.reset();
}

void ScalingEditor::resized()
{
    const float f = (float) getWidth() / (float) baseWidth;
    holder.setTransform (juce::AffineTransform::scale (f));
    holder.setBounds (0, 0, baseWidth, baseHeight);
}

std::unique_ptr<juce::PropertiesFile> ScalingEditor::sharedOptions() const
{
    // For callers that want the shared file itself; the editor's own scale goes through the
    // guarded preferredScale / setPreferredScale.
    return openSharedPreferences();
}
} // namespace family
