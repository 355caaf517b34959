#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/common/VirtualDisplay.h"

// The framework (message manager, fonts, desktop) lives for the whole run, on the test thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // ctest lists the cases when it starts, with or without a display: a listing needs no framework.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();
    uitest::prepareVirtualDisplay();
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
