#pragma once

// Small helpers for tests of drawn components: a private HOME, rendering into an image, pixel
// comparison and writing pictures to look at.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace uitest
{
// An empty home folder for the life of the object, so preference files start out absent and never
// reach the real user's.
class TempHome
{
public:
    TempHome()
    {
        dir = juce::File::createTempFile ("tarnel-home");
        dir.createDirectory();
        keep ("HOME", oldHome, hadHome);
        keep ("XDG_CONFIG_HOME", oldXdg, hadXdg);
        ::setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }
    ~TempHome()
    {
        restore ("HOME", oldHome, hadHome);
        restore ("XDG_CONFIG_HOME", oldXdg, hadXdg);
        dir.deleteRecursively();
    }
    TempHome (const TempHome&) = delete;
    TempHome& operator= (const TempHome&) = delete;

    juce::File dir;

private:
    static void keep (const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv (name);
        had = v != nullptr;
        value = had ? v : "";
    }
    static void restore (const char* name, const std::string& value, bool had)
    {
        if (had)
            ::setenv (name, value.c_str(), 1);
        else
            ::unsetenv (name);
    }
    std::string oldHome, oldXdg;
    bool hadHome = false, hadXdg = false;
};

// The component and its visible children drawn into an ARGB image (no window needed).
inline juce::Image render (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

// The same drawn on an opaque backdrop, for pictures of controls that leave their background open.
inline juce::Image renderOn (juce::Component& c, juce::Colour backdrop, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

// Expects the pixel at (x, y) within tolerance of the colour, channel by channel.
inline ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 6)
{
    const auto got = image.getPixelAt (x, y);
    if (channelDistance (got, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.toDisplayString (true)
                                         << ", expected " << expected.toDisplayString (true) << " +-" << tolerance;
}

// Writes a picture to look at into the build's ui-png folder; returns the file.
inline juce::File writePng (const juce::Image& image, const juce::String& name)
{
#ifdef TARNEL_PNG_DIR
    juce::File dir (TARNEL_PNG_DIR);
#else
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarnel-png");
#endif
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace uitest
