#include "engine/MessageThreadDrain.h"

MessageThreadDrain::MessageThreadDrain()
    : juce::Thread ("Quenvar queue drain")
{
    startThread (juce::Thread::Priority::low);
}

MessageThreadDrain::~MessageThreadDrain()
{
    // The watcher only sleeps, reads a flag and posts: it always ends within one poll interval.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
    cancelPendingUpdate();

    const juce::ScopedLock sl (lock); // a drain still running on the message thread finishes first
}

void MessageThreadDrain::add (DrainTarget& target)
{
    const juce::ScopedLock sl (lock);
    targets.insert (&target);
}

void MessageThreadDrain::remove (DrainTarget& target)
{
    const juce::ScopedLock sl (lock);
    targets.erase (&target);

    // A queue going away on another thread waits for its own drain to end; on the message thread
    // a drain cannot be running except around this very call.
    while (draining == &target && ! juce::MessageManager::existsAndIsCurrentThread())
    {
        const juce::ScopedUnlock unlock (lock);
        juce::Thread::sleep (1);
    }
}

int MessageThreadDrain::getNumTargets() const
{
    const juce::ScopedLock sl (lock);
    return (int) targets.size();
}

int MessageThreadDrain::drainAll()
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const juce::ScopedLock sl (lock);
        snapshot.assign (targets.begin(), targets.end());
    }

    int handled = 0;
    for (auto* target : snapshot)
    {
        {
            // A handler may have removed (and destroyed) a queue that is still in the snapshot.
            const juce::ScopedLock sl (lock);
            if (targets.count (target) == 0)
                continue;
            draining = target;
        }

        handled += target->drainNow();

        const juce::ScopedLock sl (lock);
        draining = nullptr;
    }
    return handled;
}

void MessageThreadDrain::run()
{
    constexpr int pollsPerSweep = sweepIntervalMs / pollIntervalMs;
    int pollsSinceSweep = 0;

    while (! threadShouldExit())
    {
        wait (pollIntervalMs);

        // Sweeps come at most once per sweep interval; every drain serves them as well.
        pollsSinceSweep = juce::jmin (pollsSinceSweep + 1, pollsPerSweep);
        auto due = pending.exchange (false, std::memory_order_acq_rel);
        if (pollsSinceSweep >= pollsPerSweep && sweepWanted.exchange (false, std::memory_order_acq_rel))
            due = true;

        if (due)
        {
            pollsSinceSweep = 0;
            wakeUps.fetch_add (1, std::memory_order_relaxed);
            triggerAsyncUpdate();
        }
    }
}
