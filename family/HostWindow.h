#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// Hands the keyboard back to the plug-in host whose window embeds `inWindow`'s window: no control
// of the editor keeps the keys, and on X11 the host's window that holds the editor's own window
// gets the input focus again. For editors embedded in a host's window only (a top-level window's
// parent belongs to the window manager).
void returnKeysToHost (juce::Component& inWindow);

// The size of a host's window on X11 (`window` is its window id, as a host hands it to a plug-in),
// or an empty one where there is no such window.
juce::Rectangle<int> hostWindowSize (void* window);

// Makes the host's top-level window that holds `embedding` (an X11 window id) smaller by
// `lessWidth` and `lessHeight`, as the window manager would at the user's hand, for hosts that grow
// their window with the editor but never shrink it. Within the host's smallest size for its
// window: false, and nothing asked, while that is still larger than the smaller size (a host may
// lower it once it has taken the editor's new size), unless `evenIfLimited`, when the window is
// made as small as the host lets it.
bool shrinkHostWindow (void* embedding, int lessWidth, int lessHeight, bool evenIfLimited);
} // namespace family
