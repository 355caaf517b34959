#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The family's colours and type: one palette record in a light and a dark set, the look-up of the
// palette that applies to a component, the font factory and the focus helper of every editor.

struct FamilyPalette
{
    juce::Colour background, panel, surface, sheen, text, textDim, track, accent, alert, onAccent, thumb, well, raised, leaf;
    float shadowStrength = 1.0f;

    static FamilyPalette light();
    static FamilyPalette darkSet(); // the dark column; FamilyLookAndFeel::setDark (true) installs it
};

// The palette of the component's look-and-feel when that is a FamilyLookAndFeel, else the light one.
const FamilyPalette& familyPalette (const juce::Component& component);

// "Helvetica Neue" Light or Regular at the given height where it is installed, else the embedded
// stand-in with real Light and Regular weights. Height limited to 0.1 .. 10000.
juce::Font familyFont (float height, bool light);

namespace family
{
// No button below root (root itself excluded) wants keyboard focus or takes it on a click.
void noKeysOnButtons (juce::Component& root);

// Which typeface familyFont draws with ("Helvetica Neue" or the embedded stand-in's name).
juce::String familyTypefaceName();

// The embedded typeface (Regular) that stands in as the default sans-serif, or null while
// "Helvetica Neue" is installed and used by name.
juce::Typeface::Ptr familyDefaultTypeface();
} // namespace family
