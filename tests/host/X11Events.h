#pragma once

// What the tests tell the display directly, as a user's hand or a window manager would: a drag of
// the mouse delivered to a plug-in's window, a window's smallest and largest size. The calls come
// from the X11 library the framework loads at run time too (nothing is linked against it).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace x11test
{
struct Calls
{
    Calls()
    {
        void* lib = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        const auto find = [lib] (const char* name) { return lib != nullptr ? ::dlsym (lib, name) : nullptr; };
        open = reinterpret_cast<decltype (open)> (find ("XOpenDisplay"));
        close = reinterpret_cast<decltype (close)> (find ("XCloseDisplay"));
        send = reinterpret_cast<decltype (send)> (find ("XSendEvent"));
        sync = reinterpret_cast<decltype (sync)> (find ("XSync"));
        setHints = reinterpret_cast<decltype (setHints)> (find ("XSetWMNormalHints"));
        queryTree = reinterpret_cast<decltype (queryTree)> (find ("XQueryTree"));
        xfree = reinterpret_cast<decltype (xfree)> (find ("XFree"));
    }
    bool usable() const
    {
        return open != nullptr && close != nullptr && send != nullptr && sync != nullptr && setHints != nullptr && queryTree != nullptr
               && xfree != nullptr;
    }
    Display* (*open) (const char*) = nullptr;
    int (*close) (Display*) = nullptr;
    Status (*send) (Display*, ::Window, Bool, long, XEvent*) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;
    void (*setHints) (Display*, ::Window, XSizeHints*) = nullptr;
    Status (*queryTree) (Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned int*) = nullptr;
    int (*xfree) (void*) = nullptr;
};

inline Calls& calls()
{
    static Calls c;
    return c;
}

inline ::Window windowOf (void* handle)
{
    return (::Window) (juce::pointer_sized_uint) handle;
}

// A drag of the left button from one point of a window to another, in four steps, as the display
// delivers it to the window's client; `between` runs after each event (a host's idle calls).
inline bool drag (void* window, juce::Point<int> from, juce::Point<int> to, const std::function<void()>& between)
{
    auto& x = calls();
    Display* display = x.usable() ? x.open (nullptr) : nullptr;
    if (display == nullptr)
        return false;
    static unsigned long eventTime = 1000;
    const auto target = windowOf (window);
    const auto post = [&] (int type, juce::Point<int> at, unsigned int state, long mask) {
        XEvent e {};
        e.type = type;
        auto& b = e.xbutton; // (a motion event has the same fields up to its state)
        b.display = display;
        b.window = target;
        b.time = ++eventTime;
        b.x = b.x_root = at.x;
        b.y = b.y_root = at.y;
        b.state = state;
        b.same_screen = True;
        if (type == MotionNotify)
            e.xmotion.same_screen = True;
        else
            b.button = Button1;
        x.send (display, target, False, mask, &e);
        x.sync (display, False);
        if (between)
            between();
    };
    post (ButtonPress, from, 0, ButtonPressMask);
    for (int step = 1; step <= 4; ++step)
        post (MotionNotify, from + (to - from) * step / 4, Button1Mask, ButtonMotionMask | PointerMotionMask);
    post (ButtonRelease, to, Button1Mask, ButtonReleaseMask);
    x.close (display);
    return true;
}

// Tells the window manager that a window keeps the given size: its smallest and largest.
inline void holdSize (void* window, int width, int height)
{
    auto& x = calls();
    Display* display = x.usable() ? x.open (nullptr) : nullptr;
    if (display == nullptr)
        return;
    XSizeHints hints {};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    x.setHints (display, windowOf (window), &hints);
    x.sync (display, False);
    x.close (display);
}

// The windows inside a window (a plug-in's own inside the one a host gave it).
inline std::vector<void*> childrenOf (void* window)
{
    std::vector<void*> out;
    auto& x = calls();
    Display* display = x.usable() ? x.open (nullptr) : nullptr;
    if (display == nullptr)
        return out;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (x.queryTree (display, windowOf (window), &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        for (unsigned int i = 0; i < count; ++i)
            out.push_back ((void*) (juce::pointer_sized_uint) children[i]);
        x.xfree (children);
    }
    x.close (display);
    return out;
}
} // namespace x11test
