#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// Hands the keyboard back to the plug-in host whose window embeds `inWindow`'s window: no control
// of the editor keeps the keys, and on X11 the host's window that holds the editor's own window
// gets the input focus again. For editors embedded in a host's window only (a top-level window's
// parent belongs to the window manager).
void returnKeysToHost (juce::Component& inWindow);
} // namespace family
