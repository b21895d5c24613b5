// The X11 headers come in through the framework's window module alone: their macros (None,
// Bool, ...) clash with names in the framework's other modules, so this file includes nothing
// else.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/X11EventQueueDrain.h"

#if JUCE_LINUX
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

std::shared_ptr<X11EventQueueDrain> X11EventQueueDrain::get()
{
    static std::weak_ptr<X11EventQueueDrain> live;
    auto drain = live.lock();
    if (drain == nullptr)
    {
        drain.reset (new X11EventQueueDrain());
        live = drain;
    }
    return drain;
}

X11EventQueueDrain::X11EventQueueDrain()
{
    startTimer (50);
}

X11EventQueueDrain::~X11EventQueueDrain()
{
    stopTimer();
}

void X11EventQueueDrain::timerCallback()
{
    dispatchQueuedEvents();
}

bool X11EventQueueDrain::dispatchQueuedEvents()
{
#if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    auto& x11 = *juce::X11Symbols::getInstance();
    int queued = 0, connection = -1;
    {
        // Counts what Xlib holds already: no request goes to the server.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x11.xEventsQueued (display, QueuedAlready);
        connection = x11.xConnectionNumber (display);
    }
    if (queued <= 0)
        return false;

    // The framework's handler of the display's socket reads every pending event.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
#else
    return false;
#endif
}
