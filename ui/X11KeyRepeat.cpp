// The X11 headers come in through the framework's window module alone (see X11EventQueueDrain).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/X11KeyRepeat.h"

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

bool X11KeyRepeat::makeDetectable()
{
#if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    // The framework loads Xlib by name at run time; its keyboard extension call is looked up the
    // same way (the library is loaded already, so this only takes another reference to it).
    using SetDetectable = int (*) (::Display*, int, int*);
    static const auto setDetectable = []() -> SetDetectable {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        return x11 != nullptr ? reinterpret_cast<SetDetectable> (dlsym (x11, "XkbSetDetectableAutoRepeat")) : nullptr;
    }();
    if (setDetectable == nullptr)
        return false;

    int supported = 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return setDetectable (display, 1, &supported) != 0 && supported != 0;
#else
    return false;
#endif
}
