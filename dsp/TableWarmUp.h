#pragma once

#include <JuceHeader.h>

/** Makes, on threads of its own, what every product of the module reads from its first block on
    and shares with every other: the band-limited step tables, the sine wavetable that the
    carrier and the LFOs play, and the transform plans of the widener's usual frame.

    The factory starts it with the module's first product, so these are made while that instance
    is constructed and its host sets it up, rather than one after the other. Whoever needs one of
    them meanwhile waits for it: the step tables' first use waits for their build, a shape's
    render waits for one in progress (WavetableManager::renderShapeNow), a transform plan for the
    planner. So preparation still finds all of them made, only sooner. */
class TableWarmUp
{
public:
    /** Starts the work on the first call in the module; later calls do nothing. Message thread
        or a host thread holding the message manager's lock. */
    static void start();

    /** Waits until the work has ended. Runs by itself when the framework shuts down and when the
        module unloads, so the thread never outlives the module's code. Any thread. */
    static void waitUntilDone();
};
