#include "family/LevelMeter.h"

#include "family/ExactlyEqual.h"
#include "family/IoStage.h"
#include "family/Preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace family
{
namespace
{
constexpr int ticksPerPreferenceRead = 20;
constexpr int clipTicksLit = 90;          // about three seconds at 33 ms
constexpr int holdTicksBeforeFall = 60;   // about two seconds
constexpr float barFallDb = 1.2f;         // per tick: about 36 dB per second
constexpr float holdFallDb = 0.6f;
constexpr float silentDb = -120.0f;
constexpr float loudestReading = 1.0e6f;   // +120 dB
constexpr float holdAfterResetDb = -70.0f; // below the scale: the hold lines vanish until the next peak

// Picture mode: levels above -14 dB are squeezed so that they approach -4 dB and never reach it.
constexpr float squeezeKneeDb = -14.0f;
constexpr float squeezeRangeDb = 10.0f;

constexpr float scaleMarksDb[] = { 0.0f, -6.0f, -12.0f, -24.0f, -36.0f, -48.0f, -60.0f };
const char* const scaleLabels[] = { "0", "-6", "-12", "-24", "-36", "-48", "-60" };

// The widest number the meter writes: the quietest peak it reads (-100 dB; below that "-inf").
const char* const widestNumber = "-100.0";

const char* const inputTooltip =
    "Input level: the sound this plug-in hears (after the In knob). The bar is the peak level, the line the loudest "
    "peak of the last two seconds. The number is the loudest peak so far: click it to start again. The red mark above "
    "the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The small word under "
    "the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the sound reaches "
    "between the samples once it is played, as streaming services measure it): click it to change.";

const char* const outputTooltip =
    "Output level: the sound this plug-in sends out (after Out and Gain Match). The bar is the peak level, the line the "
    "loudest peak of the last two seconds. The number is the loudest peak so far: click it to start again. The red "
    "mark above the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The small "
    "word under the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the sound "
    "reaches between the samples once it is played, as streaming services measure it): click it to change.";

// Where Shown has no bar top or hold line: no position on the meter is negative.
constexpr float notShown = -1.0f;

// The hold line at its height y on the bar at x.
juce::Rectangle<float> holdLine (float bx, float y) noexcept
{
    return { bx - 1.0f, y - 1.0f, 10.0f, 2.0f };
}

// Proportion of the bar height for a level in dB: linear in dB from -60 (bottom) to 0 (top).
float proportion (float dB) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);
}
} // namespace

LevelMeter::LevelMeter (IoHost& h, bool output, int titleYToUse, int bottomMarginToUse)
    : host (h), isOutput (output), titleY (titleYToUse), bottomMargin (bottomMarginToUse)
{
    look.setDark (host.ioDark());
    setOpaque (true); // the backdrop covers every pixel: nothing behind the meter needs drawing
    setTooltip (isOutput ? outputTooltip : inputTooltip);
    startTimer (33);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

bool LevelMeter::pictureMode()
{
    static const bool on = std::getenv ("VA_PICTURE") != nullptr;
    return on;
}

juce::String LevelMeter::peakText (float linearPeak)
{
    if (linearPeak <= 0.00001f)
        return "-inf";
    return juce::String (20.0f * std::log10 (linearPeak), 1);
}

void LevelMeter::timerCallback()
{
    if (look.isDark() != host.ioDark())
    {
        look.setDark (host.ioDark());
        repaint();
    }

    auto& stage = host.ioStage();

    // A choice made in another instance of the family reaches this one within 20 ticks.
    ticks = ticks < std::numeric_limits<int>::max() ? ticks + 1 : 1;
    if (ticks % ticksPerPreferenceRead == 0)
        stage.truePeak.exchange (truePeakPreferred());

    auto& tap = isOutput ? stage.outTap : stage.inTap;
    const int channels = tap.channels.load();
    const int count = tap.count.exchange (0);
    const bool clip = tap.clip.exchange (false);
    float peak[2], sumSq[2];
    peak[0] = tap.peak[0].exchange (0.0f);
    sumSq[0] = tap.sumSq[0].exchange (0.0f);
    peak[1] = tap.peak[1].exchange (0.0f);
    sumSq[1] = tap.sumSq[1].exchange (0.0f);
    juce::ignoreUnused (sumSq); // cleared with the rest; the meter shows peaks only
    channelCount = channels >= 2 ? 2 : 1;

    const bool picture = pictureMode();

    if (clip && ! picture)
        clipTicks = clipTicksLit;
    else if (clipTicks > 0)
        --clipTicks;

    for (int c = 0; c < 2; ++c)
    {
        // The audio thread raises a block's peak before it adds the block's samples to the count,
        // so a tick that falls between the two takes the peak with a count of 0 and the count with
        // the next tick. The peak is shown with the tick that took it; a count without a peak
        // reads as silence, as before.
        // An infinite sample reads as very loud rather than as infinity, from which the bar and the
        // hold line would never fall back.
        const float taken = std::isfinite (peak[c]) ? peak[c] : loudestReading;
        const bool reading = count > 0 || taken > 0.0f;
        float p = reading ? 20.0f * std::log10 (std::max (1.0e-6f, taken)) : silentDb;

        if (picture && p > squeezeKneeDb)
            p = squeezeKneeDb + squeezeRangeDb * (1.0f - std::exp (-(p - squeezeKneeDb) / squeezeRangeDb));

        bar[c] = std::max (bar[c] - barFallDb, p);

        if (p >= hold[c])
        {
            hold[c] = p;
            holdTicks[c] = 0;
        }
        else
        {
            const int waited = holdTicks[c];
            holdTicks[c] = std::min (waited + 1, holdTicksBeforeFall); // counting on would change nothing
            if (waited >= holdTicksBeforeFall)
                hold[c] = std::max (hold[c] - holdFallDb, p);
        }

        const float candidate = picture ? std::pow (10.0f, p / 20.0f) : taken;
        if (candidate > peakSoFar)
            peakSoFar = candidate;
    }

    // Only what changed is drawn again: a silent meter costs nothing, a playing one the few rows its
    // bar tops and hold lines moved across.
    const auto now = shownNow();
    if (now.channels != shown.channels || now.clipLit != shown.clipLit)
    {
        repaint (wordsArea());
        repaint (barsArea());
    }
    else
    {
        if (now.truePeak != shown.truePeak || now.number != shown.number)
            repaint (wordsArea());
        repaintMovedBars (shown, now);
    }
    shown = now;
}

void LevelMeter::repaintMovedBars (const Shown& before, const Shown& after)
{
    // The framework blends the side edges of a rectangle cut down to a single pixel row by the
    // region being repainted a shade differently from those of a taller piece. So a rectangle drawn
    // now is either repainted whole or by at least rowsAcross rows, which are two device pixels or
    // more at every window size from 70 %; and bands closer than that are repainted as one, so the
    // framework never splits one against the other.
    constexpr float rowsAcross = 6.0f;
    const auto l = layout();
    juce::Range<float> drawn[4];
    int numDrawn = 0;
    for (int c = 0; c < after.channels; ++c)
    {
        if (after.barY[c] < l.barBottom)
            drawn[numDrawn++] = { after.barY[c], l.barBottom };
        if (! exactlyEqual (after.holdY[c], notShown))
            drawn[numDrawn++] = { holdLine (0.0f, after.holdY[c]).getY(), holdLine (0.0f, after.holdY[c]).getBottom() };
    }

    const auto settle = [&] (juce::Range<float> band) {
        float top = std::floor (band.getStart()), bottom = std::ceil (band.getEnd());
        bool grown = true;
        for (int pass = 0; grown && pass < 8; ++pass) // a pass or two settles it
        {
            grown = false;
            for (int i = 0; i < numDrawn; ++i)
            {
                const auto r = drawn[i];
                const float overlap = std::min (r.getEnd(), bottom) - std::max (r.getStart(), top);
                if (overlap <= 0.0f || overlap >= std::min (r.getLength(), rowsAcross))
                    continue;
                if (r.getLength() <= rowsAcross)
                {
                    top = std::min (top, std::floor (r.getStart()));
                    bottom = std::max (bottom, std::ceil (r.getEnd()));
                }
                else if (top > r.getStart())
                {
                    top = std::floor (std::max (r.getStart(), std::min (top, r.getEnd() - rowsAcross)));
                    bottom = std::max (bottom, std::ceil (std::min (r.getEnd(), top + rowsAcross)));
                }
                else
                {
                    bottom = std::ceil (std::min (r.getEnd(), std::max (bottom, r.getStart() + rowsAcross)));
                }
                grown = true;
            }
        }
        return juce::Range<float> (top, bottom);
    };

    // The rows each bar top and each hold line moved across.
    juce::Range<float> bands[4];
    int numBands = 0;
    for (int c = 0; c < after.channels; ++c)
    {
        if (! exactlyEqual (before.barY[c], after.barY[c]))
            bands[numBands++] = settle ({ std::min (before.barY[c], after.barY[c]), std::max (before.barY[c], after.barY[c]) });
        if (! exactlyEqual (before.holdY[c], after.holdY[c]))
        {
            juce::Range<float> moved;
            for (const float y : { before.holdY[c], after.holdY[c] })
                if (! exactlyEqual (y, notShown))
                {
                    const juce::Range<float> line (holdLine (0.0f, y).getY(), holdLine (0.0f, y).getBottom());
                    moved = moved.isEmpty() ? line : moved.getUnionWith (line);
                }
            bands[numBands++] = settle (moved);
        }
    }

    // Bands that come close are repainted as one (a merged band may grow into the next).
    for (int counted = 0; counted != numBands;)
    {
        counted = numBands;
        for (int i = 1; i < numBands; ++i) // in order of their tops
            for (int j = i; j > 0 && bands[j].getStart() < bands[j - 1].getStart(); --j)
                std::swap (bands[j], bands[j - 1]);
        int merged = 0;
        for (int i = 0; i < numBands; ++i)
        {
            if (merged > 0 && bands[merged - 1].getEnd() + rowsAcross > bands[i].getStart())
                bands[merged - 1] = settle (bands[merged - 1].getUnionWith (bands[i]));
            else
                bands[merged++] = bands[i];
        }
        numBands = merged;
    }

    const auto bars = barsArea();
    for (int i = 0; i < numBands; ++i)
        repaint (juce::Rectangle<int> (bars.getX(), (int) bands[i].getStart(), bars.getWidth(), (int) bands[i].getLength()));
}

LevelMeter::Layout LevelMeter::layout() const noexcept
{
    Layout l;
    l.barX = isOutput ? 26.0f : 17.0f;
    l.top = (float) titleY;
    l.barTop = l.top + 48.0f;
    l.barH = (float) getHeight() - l.top - (float) bottomMargin - 48.0f;
    l.barBottom = l.barTop + l.barH;
    return l;
}

float LevelMeter::Layout::y (float dB) const noexcept
{
    return barBottom - proportion (dB) * barH;
}

juce::Rectangle<int> LevelMeter::wordsArea() const
{
    // The mode word and the number, with a pixel to spare for their edges.
    const auto words = modeWordRoom (false).area.getUnion (modeWordRoom (true).area).getUnion (numberRoom (widestNumber).area);
    return words.expanded (1.0f).getSmallestIntegerContainer();
}

namespace
{
// A room of at least `width` around the centre x, wide enough for the text with room to spare.
juce::Rectangle<float> roomAround (float centreX, float y, float width, float height, const juce::String& text, const juce::Font& font)
{
    const float w = juce::jmax (width, roomFor (text, font));
    return { centreX - w * 0.5f, y, w, height };
}
} // namespace

TextRoom LevelMeter::titleRoom() const
{
    const auto l = layout();
    const juce::String title (isOutput ? "OUT" : "IN");
    const auto font = familyFont (10.5f, false).withExtraKerningFactor (0.14f);
    return { title, font, roomAround (l.barX - 2.0f + 11.5f, l.top, 23.0f, 14.0f, title, font), juce::Justification::centred };
}

TextRoom LevelMeter::modeWordRoom (bool truePeak) const
{
    const auto l = layout();
    const juce::String word (truePeak ? "true pk" : "peak");
    const auto font = familyFont (9.5f, false).withExtraKerningFactor (0.08f);
    return { word, font, roomAround (l.barX - 12.0f + 21.5f, l.top + 14.0f, 43.0f, 12.0f, "true pk", font), juce::Justification::centred };
}

TextRoom LevelMeter::numberRoom (const juce::String& number) const
{
    // One room for every reading, wide enough for the widest, so the number never shifts or shortens.
    const auto l = layout();
    const auto font = familyFont (11.5f, true);
    return { number, font, roomAround (l.barX - 4.0f + 13.5f, l.top + 28.0f, 27.0f, 16.0f, widestNumber, font), juce::Justification::centred };
}

TextRoom LevelMeter::scaleLabelRoom (size_t mark) const
{
    const float y = layout().y (scaleMarksDb[mark]);
    return { scaleLabels[mark], familyFont (9.5f, false), { isOutput ? 0.0f : 45.0f, (float) ((int) y - 6), 19.0f, 12.0f },
             isOutput ? juce::Justification::centredRight : juce::Justification::centredLeft };
}

std::vector<TextRoom> LevelMeter::textRooms() const
{
    std::vector<TextRoom> rooms { titleRoom(), modeWordRoom (false), modeWordRoom (true), numberRoom (widestNumber) };
    for (size_t i = 0; i < std::size (scaleMarksDb); ++i)
        rooms.push_back (scaleLabelRoom (i));
    return rooms;
}

juce::Rectangle<int> LevelMeter::barsArea() const noexcept
{
    // Both bars with their hold lines and clip marks, with a pixel to spare.
    const auto l = layout();
    return juce::Rectangle<float> (l.barX - 2.0f, l.barTop - 7.0f, 24.0f, l.barH + 8.0f).getSmallestIntegerContainer();
}

LevelMeter::Shown LevelMeter::shownNow() const
{
    const auto l = layout();
    Shown s;
    s.channels = channelCount;
    for (int c = 0; c < 2; ++c)
    {
        const bool visible = c < channelCount;
        const float top = l.y (bar[c]);
        // A level less than half a pixel high is not drawn: it shows as the empty slot's bottom.
        s.barY[c] = ! visible ? notShown : l.barBottom - top >= 0.5f ? top : l.barBottom;
        s.holdY[c] = visible && hold[c] > -60.0f ? l.y (hold[c]) : notShown;
    }
    s.clipLit = clipTicks > 0;
    s.truePeak = host.ioStage().truePeak.load();
    s.number = peakText (peakSoFar);
    return s;
}

void LevelMeter::paintBackdrop (juce::Graphics& g) const
{
    const auto& pal = look.palette();
    const auto l = layout();
    const float h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (pal.background, 0.0f, 0.0f, pal.panel, 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, (float) getWidth(), h);

    g.setColour (pal.textDim);
    titleRoom().draw (g);

    // The scale faces the editor content on both sides.
    for (size_t i = 0; i < std::size (scaleMarksDb); ++i)
    {
        const float y = l.y (scaleMarksDb[i]);
        const float x1 = isOutput ? l.barX - 4.0f : l.barX + 19.0f;
        const float x2 = isOutput ? l.barX : l.barX + 22.0f;
        g.setColour (pal.textDim.withAlpha ((juce::uint8) 0x59));
        g.drawLine (x1, y, x2, y, 1.0f);

        g.setColour (pal.textDim);
        scaleLabelRoom (i).draw (g);
    }

    g.setColour (pal.track);
    for (int c = 0; c < channelCount; ++c)
        g.fillRoundedRectangle (l.barX + 11.0f * (float) c, l.barTop, 8.0f, l.barH, 2.5f);
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& pal = look.palette();
    const auto l = layout();

    // What stays put between ticks (the gradient, the title, the scale and the empty slots) is drawn
    // once into an image at the pixel scale of the screen and copied from there: filling the
    // gradient afresh would cost most of each tick.
    const float scale = juce::jlimit (0.01f, 16.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto pixels = getLocalBounds().toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    if (backdrop.isNull() || ! family::exactlyEqual (backdropScale, scale) || backdropDark != look.isDark() || backdropChannels != channelCount
        || backdrop.getWidth() != pixels.getWidth() || backdrop.getHeight() != pixels.getHeight())
    {
        backdrop = juce::Image (juce::Image::RGB, juce::jmax (1, pixels.getWidth()), juce::jmax (1, pixels.getHeight()), false);
        juce::Graphics bg (backdrop);
        // At scales that do not land on whole pixels the last column and row lie only partly inside
        // the meter: they get the gradient as well, never the image's unset memory.
        bg.setGradientFill (juce::ColourGradient (pal.background, 0.0f, 0.0f, pal.panel, 0.0f, (float) getHeight() * scale, false));
        bg.fillAll();
        bg.addTransform (juce::AffineTransform::scale (scale));
        paintBackdrop (bg);
        backdropScale = scale;
        backdropDark = look.isDark();
        backdropChannels = channelCount;
    }

    // Copied piece by piece: the framework clips an image to the repainted region line by line over
    // the whole image, so a tick that repaints the bars alone copies no more than the bars' piece.
    juce::RectangleList<int> pieces (getLocalBounds());
    pieces.subtract (wordsArea());
    pieces.subtract (barsArea());
    pieces.add (wordsArea());
    pieces.add (barsArea());
    for (const auto& piece : pieces)
    {
        if (! g.clipRegionIntersects (piece))
            continue;
        const auto source = piece.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer()
                                .getIntersection (backdrop.getBounds());
        if (source.isEmpty())
            continue;
        // Scaling by 1 / scale on top of the context's scale leaves the translation a hair off a whole
        // pixel, either way; 1/64 pixel more makes the framework copy the pixels as they are instead
        // of resampling them. Where the meter really sits between pixels, they are resampled.
        constexpr float nudge = 1.0f / 64.0f;
        g.drawImageTransformed (backdrop.getClippedImage (source),
                                juce::AffineTransform::translation ((float) source.getX() + nudge, (float) source.getY() + nudge)
                                    .scaled (1.0f / scale));
    }

    // Most ticks repaint a few rows of the bars: what lies outside them is not drawn at all.
    const auto inside = [&g] (juce::Rectangle<float> r) { return g.clipRegionIntersects (r.getSmallestIntegerContainer()); };

    if (inside (wordsArea().toFloat()))
    {
        const bool truePeakOn = host.ioStage().truePeak.load();
        g.setColour (truePeakOn ? pal.accent : pal.textDim);
        modeWordRoom (truePeakOn).draw (g);

        g.setColour (clipTicks > 0 ? pal.alert : pal.text.withAlpha ((juce::uint8) 0xD9));
        numberRoom (peakText (peakSoFar)).draw (g);
    }

    for (int c = 0; c < channelCount; ++c)
    {
        const float bx = l.barX + 11.0f * (float) c;

        const juce::Rectangle<float> level (bx, l.y (bar[c]), 8.0f, l.barBottom - l.y (bar[c]));
        if (level.getHeight() >= 0.5f && inside (level))
        {
            g.setColour (pal.accent);
            g.fillRect (level);
        }

        if (hold[c] > -60.0f && inside (holdLine (bx, l.y (hold[c]))))
        {
            g.setColour (pal.text.withAlpha ((juce::uint8) 0xE6));
            g.fillRect (holdLine (bx, l.y (hold[c])));
        }

        const juce::Rectangle<float> clipMark (bx, l.barTop - 6.0f, 8.0f, 3.0f);
        if (inside (clipMark))
        {
            g.setColour (clipTicks > 0 ? pal.alert : pal.textDim.withAlpha ((juce::uint8) 0x40));
            g.fillRoundedRectangle (clipMark, 1.5f);
        }
    }
}

void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    const float y = e.position.y;
    const auto top = (float) titleY;

    if (y >= top + 13.0f && y < top + 27.0f)
    {
        // The mode word: flips the detector of both meters and every plug-in of the family.
        auto& flag = host.ioStage().truePeak;
        bool was = flag.load();
        while (! flag.compare_exchange_weak (was, ! was))
        {
        }
        setTruePeakPreferred (! was);
    }
    else if (! (y >= top + 27.0f && y < top + 46.0f))
    {
        return;
    }

    peakSoFar = 0.0f;
    clipTicks = 0;
    hold[0] = hold[1] = holdAfterResetDb;
    repaint();
}
} // namespace family
