#pragma once

#include <JuceHeader.h>

/** Which thread a call runs on, as the engine's thread checks need it, answered on an audio
    thread without asking the message manager: its answer takes a lock (JUCE 7's
    `MessageManager::isThisTheMessageThread` locks a mutex), and a host calls into a plug-in from
    its audio thread for every parameter it automates.

    A thread that runs a module's block road marks itself as a processing thread (`noteBlockRoad`
    at the start of every block), unless it is the message thread at that moment. The mark stays
    for the rest of the thread's life, so that what a host does on its audio thread around the
    block road (its parameter changes come just before each block) finds it too. */
namespace ThreadRole
{
/** Marks the calling thread as a processing thread unless it is the message thread. Called by the
    block road at the start of every block. Never locks, allocates or asks the message manager
    for more than its thread id. */
void noteBlockRoad() noexcept;

/** True on a thread that runs the block road (and is not the message thread). Any thread; lock-free. */
[[nodiscard]] bool isProcessingThread() noexcept;

/** True on the message thread. A processing thread gets false at once; any other thread asks the
    message manager. */
[[nodiscard]] bool isMessageThread() noexcept;
} // namespace ThreadRole
