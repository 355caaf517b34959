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
// The X11 calls this needs, found in the library the framework itself loads at run time (the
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
        internAtom = (decltype (internAtom)) dlsym (handle, "XInternAtom");
        getWindowProperty = (decltype (getWindowProperty)) dlsym (handle, "XGetWindowProperty");
        sendEvent = (decltype (sendEvent)) dlsym (handle, "XSendEvent");
    }
    ~Xlib()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    bool usable() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && queryTree != nullptr && setInputFocus != nullptr && flush != nullptr
               && xfree != nullptr && internAtom != nullptr && getWindowProperty != nullptr && sendEvent != nullptr;
    }

    void* handle = nullptr;
    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    Status (*queryTree) (Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
    int (*setInputFocus) (Display*, Window, int, Time) = nullptr;
    int (*flush) (Display*) = nullptr;
    int (*xfree) (void*) = nullptr;
    Atom (*internAtom) (Display*, const char*, Bool) = nullptr;
    int (*getWindowProperty) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                              unsigned char**) = nullptr;

    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;

    bool hasProperty (Display* d, Window w, Atom property) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = getWindowProperty (d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success
                           && type != 0;
        if (data != nullptr)
            xfree (data);
        return found;
    }
};

void focusEmbeddingWindow (Window own)
{
    static Xlib x;
    if (! x.usable() || own == 0)
        return;
    Display* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return;
    // The host's own window that holds ours: the window manager's client window among our
    // ancestors (it carries WM_STATE), or without a window manager the topmost one below the root.
    // Toolkits take keys at their top-level windows, not at the inner window ours sits in.
    const Atom wmState = x.internAtom (display, "WM_STATE", False);
    Window target = 0, managed = 0;
    for (Window w = own;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.queryTree (display, w, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            x.xfree (children);
        if (parent == 0 || parent == root)
            break;
        target = parent;
        if (managed == 0 && x.hasProperty (display, parent, wmState))
            managed = parent;
        w = parent;
    }
    if (managed != 0)
        target = managed;
    if (target != 0)
    {
        x.setInputFocus (display, target, RevertToParent, CurrentTime);
        if (managed != 0)
        {
            // And asked, as a window manager asks a client, to take the focus where it wants it
            // (toolkits keep an inner window of their own for the keys).
            XEvent e {};
            e.xclient.type = ClientMessage;
            e.xclient.window = managed;
            e.xclient.message_type = x.internAtom (display, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long) x.internAtom (display, "WM_TAKE_FOCUS", False);
            e.xclient.data.l[1] = CurrentTime;
            x.sendEvent (display, managed, False, NoEventMask, &e);
        }
        x.flush (display);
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
