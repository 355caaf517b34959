#pragma once

// A bare virtual X display (xvfb-run, no window manager) lacks the window-manager atoms that a
// desktop always has. The framework looks them up without creating them when it connects, and
// then sends one of them as 0 when it makes a window, which the X server rejects by ending the
// program. Creating them first, before the framework connects, lets windows open there. The
// connection that creates them stays open for the life of the process: a bare server starts
// afresh, its atoms gone, whenever its last client leaves.

#include <cstdlib>

#include <dlfcn.h>

namespace uitest
{
inline void prepareVirtualDisplay()
{
    static bool done = false;
    if (done || std::getenv ("DISPLAY") == nullptr)
        return;
    done = true;
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<Open> (::dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern> (::dlsym (x11, "XInternAtom"));
    if (open == nullptr || intern == nullptr)
        return;
    // The last two: JUCE 8 asks through them whether a window is hidden, whenever one moves.
    // Kept in a static so that the leak checker sees it as held, which it is, on purpose.
    static void* display = open (nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            intern (display, name, 0);
}
} // namespace uitest
