#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/common/VirtualDisplay.h"

// The framework (message manager, fonts, desktop) lives for the whole run, on the test thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    uitest::prepareVirtualDisplay();
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
