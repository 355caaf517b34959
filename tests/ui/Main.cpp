#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/common/VirtualDisplay.h"

#include <cstdio>
#include <dlfcn.h>

#include <X11/Xlib.h> // last: its macros would reach into the headers above

namespace
{
// An error the X server reports about one request is a line on the standard error here, as the
// framework's own handler makes it in an application, instead of Xlib's default, which ends the
// process. (The display is shared by every test running at once; a request of the framework's
// with no atom has been seen to be refused there now and then, without anything a test checks
// going wrong.) What a test checks is still checked; the line shows what the server refused.
int reportXError (Display*, XErrorEvent* e)
{
    std::fprintf (stderr, "X server refused a request (error %d, request %d, serial %lu)\n", (int) e->error_code,
                  (int) e->request_code, e->serial);
    return 0;
}

void reportXErrorsInsteadOfEnding()
{
    if (void* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL))
        if (auto* setHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (xlib, "XSetErrorHandler")))
            setHandler (reportXError);
}
} // namespace

// The framework (message manager, fonts, desktop) lives for the whole run, on the test thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // ctest lists the cases when it starts, with or without a display: a listing needs no framework.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();
    uitest::prepareVirtualDisplay();
    reportXErrorsInsteadOfEnding();
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
