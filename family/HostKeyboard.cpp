#include "family/HostKeyboard.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <dlfcn.h>
#endif

namespace family
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The few X11 calls this needs, found in the library the framework itself loads at run time (the
// plug-in is not linked against it).
struct Xlib
{
    Xlib()
    {
        if ((handle = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL)) == nullptr)
            return;
        openDisplay = (decltype (openDisplay)) dlsym (handle, "XOpenDisplay");
        closeDisplay = (decltype (closeDisplay)) dlsym (handle, "XCloseDisplay");
        queryTree = (decltype (queryTree)) dlsym (handle, "XQueryTree");
        setInputFocus = (decltype (setInputFocus)) dlsym (handle, "XSetInputFocus");
        flush = (decltype (flush)) dlsym (handle, "XFlush");
        xfree = (decltype (xfree)) dlsym (handle, "XFree");
    }
    ~Xlib()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    bool usable() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && queryTree != nullptr && setInputFocus != nullptr && flush != nullptr
               && xfree != nullptr;
    }

    void* handle = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    int (*setInputFocus) (Display*, Window, int, Time) = nullptr;
    int (*flush) (Display*) = nullptr;
    int (*xfree) (void*) = nullptr;
};

void focusEmbeddingWindow (Window own)
{
    static Xlib x;
    if (! x.usable() || own == 0)
        return;
    Display* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (x.queryTree (display, own, &root, &parent, &children, &count) != 0)
    {
        if (children != nullptr)
            x.xfree (children);
        // Embedded: the parent is the host's window.
        if (parent != 0 && parent != root)
        {
            x.setInputFocus (display, parent, RevertToParent, CurrentTime);
            x.flush (display);
        }
    }
    x.closeDisplay (display);
}
} // namespace
#endif

void returnKeysToHost (juce::Component& inWindow)
{
    auto* peer = inWindow.getPeer();
    juce::Component::unfocusAllComponents();
#if JUCE_LINUX || JUCE_BSD
    if (peer != nullptr)
        focusEmbeddingWindow ((Window) (juce::pointer_sized_uint) peer->getNativeHandle());
#else
    juce::ignoreUnused (peer);
#endif
}
} // namespace family
