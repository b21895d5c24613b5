// The X11 headers come in through the framework's window module alone: their macros (None,
// Bool, ...) clash with names in the framework's other modules, so this file includes nothing
// else.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/KeyboardFocusOwner.h"

KeyboardFocusOwner::Owner KeyboardFocusOwner::find()
{
#if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return Owner::unknown;

    auto& x11 = *juce::X11Symbols::getInstance();
    ::Window focused = 0, root = 0;
    int revert = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11.xGetInputFocus (display, &focused, &revert);
        root = x11.xDefaultRootWindow (display);
    }
    if (focused == None || focused == PointerRoot || focused == root)
        return Owner::nobody;

    // Some window holds the focus: a peer of ours that the window system counts as focused (its
    // window or one inside it) makes it this program's.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->isFocused())
            return Owner::thisProgram;

    return Owner::anotherProgram;
#else
    return Owner::unknown;
#endif
}
