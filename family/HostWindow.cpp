#include "family/HostWindow.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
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
        getGeometry = (decltype (getGeometry)) dlsym (handle, "XGetGeometry");
        getNormalHints = (decltype (getNormalHints)) dlsym (handle, "XGetWMNormalHints");
        resizeWindow = (decltype (resizeWindow)) dlsym (handle, "XResizeWindow");
        sync = (decltype (sync)) dlsym (handle, "XSync");
    }
    ~Xlib()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    bool usable() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && queryTree != nullptr && setInputFocus != nullptr && flush != nullptr
               && xfree != nullptr && internAtom != nullptr && getWindowProperty != nullptr && sendEvent != nullptr && getGeometry != nullptr
               && getNormalHints != nullptr && resizeWindow != nullptr && sync != nullptr;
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
    Status (*getGeometry) (Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*, unsigned int*) = nullptr;
    Status (*getNormalHints) (Display*, Window, XSizeHints*, long*) = nullptr;
    int (*resizeWindow) (Display*, Window, unsigned int, unsigned int) = nullptr;
    int (*sync) (Display*, Bool) = nullptr;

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

Xlib& xlib()
{
    static Xlib x;
    return x;
}

// A connection of its own to the display, for the few calls made here.
struct Connection
{
    Connection() : display (xlib().usable() ? xlib().openDisplay (nullptr) : nullptr) {}
    ~Connection()
    {
        if (display != nullptr)
            xlib().closeDisplay (display);
    }
    Display* const display;
};

// The host's own top-level window that holds `w` (w itself or one of its ancestors): the window
// manager's client window (it carries WM_STATE), or without a window manager the topmost one below
// the root. 0 where there is none.
Window hostTopLevel (Display* display, Window w, bool includingItself)
{
    auto& x = xlib();
    const Atom wmState = x.internAtom (display, "WM_STATE", False);
    if (includingItself && x.hasProperty (display, w, wmState))
        return w;
    Window top = includingItself ? w : 0;
    for (;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.queryTree (display, w, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x.xfree (children);
        if (parent == 0 || parent == root)
            return top;
        top = parent;
        if (x.hasProperty (display, parent, wmState))
            return parent;
        w = parent;
    }
}

juce::Rectangle<int> sizeOf (Display* display, Window w)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (xlib().getGeometry (display, w, &root, &x, &y, &width, &height, &border, &depth) == 0)
        return {};
    return { (int) width, (int) height };
}

void focusEmbeddingWindow (Window own)
{
    auto& x = xlib();
    if (own == 0)
        return;
    Connection c;
    Display* display = c.display;
    if (display == nullptr)
        return;
    // Toolkits take keys at their top-level windows, not at the inner window ours sits in.
    const Atom wmState = x.internAtom (display, "WM_STATE", False);
    const Window target = hostTopLevel (display, own, false);
    const Window managed = target != 0 && x.hasProperty (display, target, wmState) ? target : 0;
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

juce::Rectangle<int> hostWindowSize (void* window)
{
#if JUCE_LINUX || JUCE_BSD
    Connection c;
    if (c.display == nullptr || window == nullptr)
        return {};
    return sizeOf (c.display, (Window) (juce::pointer_sized_uint) window);
#else
    juce::ignoreUnused (window);
    return {};
#endif
}

bool shrinkHostWindow (void* embedding, int lessWidth, int lessHeight, bool evenIfLimited)
{
#if JUCE_LINUX || JUCE_BSD
    Connection c;
    Display* display = c.display;
    if (display == nullptr || embedding == nullptr || (lessWidth <= 0 && lessHeight <= 0))
        return true;
    const Window top = hostTopLevel (display, (Window) (juce::pointer_sized_uint) embedding, true);
    const auto now = top != 0 ? sizeOf (display, top) : juce::Rectangle<int>();
    if (now.isEmpty())
        return true;
    int width = juce::jmax (1, now.getWidth() - juce::jmax (0, lessWidth));
    int height = juce::jmax (1, now.getHeight() - juce::jmax (0, lessHeight));
    XSizeHints hints {};
    long supplied = 0;
    if (xlib().getNormalHints (display, top, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0)
    {
        if (! evenIfLimited && (hints.min_width > width || hints.min_height > height))
            return false;
        width = juce::jmax (width, hints.min_width);
        height = juce::jmax (height, hints.min_height);
    }
    if (width < now.getWidth() || height < now.getHeight())
    {
        xlib().resizeWindow (display, top, (unsigned int) juce::jmin (width, now.getWidth()), (unsigned int) juce::jmin (height, now.getHeight()));
        // done by the display when this returns, whoever asks it next
        xlib().sync (display, False);
    }
    return true;
#else
    juce::ignoreUnused (embedding, lessWidth, lessHeight, evenIfLimited);
    return true;
#endif
}
} // namespace family
