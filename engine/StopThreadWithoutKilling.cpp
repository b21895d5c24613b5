#include "engine/StopThreadWithoutKilling.h"

bool stopThreadWithoutKilling (juce::Thread& thread, int timeoutMs)
{
    if (! thread.isThreadRunning())
        return true;

    // A thread can't wait for itself; asking it to exit is all that can be done here.
    if (juce::Thread::getCurrentThreadId() == thread.getThreadId())
    {
        thread.signalThreadShouldExit();
        return false;
    }

    thread.signalThreadShouldExit();
    thread.notify();
    return thread.waitForThreadToExit (juce::jmax (0, timeoutMs));
}
