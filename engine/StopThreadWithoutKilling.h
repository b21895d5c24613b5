#pragma once

#include <JuceHeader.h>

/** Stops a thread by asking it to exit (and waking it when it waits on its own event), then
    waits up to timeoutMs for it to finish. A thread still running after the time-out is left
    running: it is never killed, because it may hold a lock or own resources. Returns true when
    the thread has stopped. An owner whose thread did not stop must wait again
    (waitForThreadToExit (-1)) before the members that thread uses are destroyed.

    juce::Thread::stopThread must never be called with a time-out that can expire: it then
    cancels the thread wherever it is. */
bool stopThreadWithoutKilling (juce::Thread& thread, int timeoutMs);
