#include "engine/ThreadRole.h"

namespace
{
thread_local bool processingThread = false;
} // namespace

void ThreadRole::noteBlockRoad() noexcept
{
    if (processingThread)
        return;

    // The message manager's thread id, read without its lock: it is set when the message manager
    // is made and changes only when the framework moves its message thread, never to a thread
    // that runs audio. A thread that runs blocks while it is the message thread (tests, offline
    // rendering there) stays unmarked and keeps asking.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->getCurrentMessageThread() != juce::Thread::getCurrentThreadId())
        processingThread = true;
}

bool ThreadRole::isProcessingThread() noexcept
{
    return processingThread;
}

bool ThreadRole::isMessageThread() noexcept
{
    return ! processingThread && juce::MessageManager::existsAndIsCurrentThread();
}
