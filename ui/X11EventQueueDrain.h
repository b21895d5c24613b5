#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/** Works around a gap in the framework's X11 event loop (JUCE 7, Linux): it reads the display's
    events only when the connection's socket has data. An event that Xlib has already taken off
    the socket while answering another request (a tooltip's or a floating window's timer asks the
    server where the pointer is or which window has the focus) waits in Xlib's own queue until the
    next data arrives; on a quiet display (a window manager's close request, nothing else moving)
    it waits for ever. While held, a timer hands such queued events to the framework every 50 ms.

    One per process, shared by every editor that is open (the editor's layout holds it); it goes
    with the last holder. Does nothing on other platforms or without a display. Message thread. */
class X11EventQueueDrain : private juce::Timer
{
public:
    /** The live drain, or a new one when nobody holds it. */
    [[nodiscard]] static std::shared_ptr<X11EventQueueDrain> get();

    ~X11EventQueueDrain() override;

    /** Hands the events waiting in Xlib's queue to the framework's handler. True when there were
        some. */
    static bool dispatchQueuedEvents();

    X11EventQueueDrain (const X11EventQueueDrain&) = delete;
    X11EventQueueDrain& operator= (const X11EventQueueDrain&) = delete;

private:
    X11EventQueueDrain();
    void timerCallback() override;
};
