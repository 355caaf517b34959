// tarnel-icon: the application icon, drawn by the editor's own logo code on a tile of the window's
// light background, written as PNG files for a desktop's icon theme.
//   tarnel-icon OUTPUT_FOLDER [SIZE...]     writes OUTPUT_FOLDER/SIZExSIZE/apps/va-tarnel.png
// Used by the build; not installed.

#include <cstdio>

#include "family/FamilyLookAndFeel.h"
#include "plugin/PluginEditor.h"

namespace
{
juce::Image drawIcon (int size, const FamilyPalette& pal)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto s = (float) size;

    // The tile: a rounded square in the window's background gradient, with a hairline edge so
    // that it stands out on a light desktop too.
    const auto tile = juce::Rectangle<float> (s, s).reduced (s * 0.04f);
    g.setGradientFill (juce::ColourGradient (pal.background, 0.0f, tile.getY(), pal.panel, 0.0f, tile.getBottom(), false));
    g.fillRoundedRectangle (tile, s * 0.2f);
    g.setColour (pal.textDim.withAlpha (0.45f));
    g.drawRoundedRectangle (tile.reduced (0.5f), s * 0.2f, juce::jmax (1.0f, s / 128.0f));

    // The logo, scaled from the window's corner to fill most of the tile's height.
    const auto* b = ThrackAudioProcessorEditor::logoBounds;
    const float scale = s * 0.68f / b[3];
    const float x = (s - b[2] * scale) * 0.5f, y = (s - b[3] * scale) * 0.5f;
    g.addTransform (juce::AffineTransform::translation (-b[0], -b[1]).scaled (scale).translated (x, y));
    ThrackAudioProcessorEditor::drawLogo (g, pal.accent, false);
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs ("usage: tarnel-icon OUTPUT_FOLDER [SIZE...]\n", stderr);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    FamilyLookAndFeel look; // light
    juce::Array<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.add (juce::String (argv[i]).getIntValue());
    if (sizes.isEmpty())
        sizes = { 16, 22, 24, 32, 48, 64, 128, 256, 512 };

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    for (int size : sizes)
    {
        if (size < 8 || size > 1024)
        {
            std::fprintf (stderr, "tarnel-icon: %d: expected a size from 8 to 1024\n", size);
            return 2;
        }
        const auto file = folder.getChildFile (juce::String (size) + "x" + juce::String (size)).getChildFile ("apps").getChildFile ("va-tarnel.png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (drawIcon (size, look.palette()), out))
        {
            std::fprintf (stderr, "tarnel-icon: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
