#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <unordered_set>
#include <vector>

/** Something that audio threads fill and the message thread empties: one queue of records. */
class DrainTarget
{
public:
    virtual ~DrainTarget() = default;

    /** Hands every waiting record on. Message thread. Returns the number handled. */
    virtual int drainNow() = 0;
};

/** Empties every registered queue of the process on the message thread, and wakes that thread
    only while something is queued.

    One drain serves the whole process (share it through juce::SharedResourcePointer), so an idle
    instance owns no timer of its own: the host's interface thread does no work for it. A small
    watcher thread looks at one flag every `pollIntervalMs` milliseconds; when an audio thread has
    raised it (`notePending`, wait-free), the watcher posts one message and the message thread
    drains every queue. The audio thread itself never posts, locks or allocates.

    Work that waits on something no thread announces (an object the audio thread may still hold)
    asks for a sweep instead: one drain of every queue at most `sweepIntervalMs` after the last,
    repeated only while someone asks again.

    Queues register and unregister on any thread but an audio thread; draining happens on the
    message thread without holding the registry's lock while records are handled, so a handler
    may take its own locks or register and unregister queues. */
class MessageThreadDrain : private juce::Thread,
                           private juce::AsyncUpdater
{
public:
    /** How often the watcher looks for queued records, in milliseconds. */
    static constexpr int pollIntervalMs = 10;

    /** How long after `requestSweep` the sweep drains every queue, in milliseconds. */
    static constexpr int sweepIntervalMs = 500;

    MessageThreadDrain();
    ~MessageThreadDrain() override;

    /** Registers a queue. Any thread but an audio thread. */
    void add (DrainTarget& target);

    /** Unregisters a queue; when the message thread is draining that queue at this moment, waits
        until it is done (unless called from the message thread itself). Any thread but an audio
        thread. */
    void remove (DrainTarget& target);

    /** Notes that a registered queue has records waiting. Audio thread: wait-free. */
    void notePending() noexcept { pending.store (true, std::memory_order_release); }

    /** Asks for one drain of every queue, at most `sweepIntervalMs` after the last drain. Any
        thread: wait-free. */
    void requestSweep() noexcept { sweepWanted.store (true, std::memory_order_release); }

    /** Drains every registered queue now. Message thread. Returns the number of records handled. */
    int drainAll();

    /** Number of registered queues. Any thread. */
    [[nodiscard]] int getNumTargets() const;

    /** Times the watcher has woken the message thread since construction. Any thread. */
    [[nodiscard]] int64_t getNumWakeUps() const noexcept { return wakeUps.load (std::memory_order_relaxed); }

private:
    void run() override;
    void handleAsyncUpdate() override { drainAll(); }

    juce::CriticalSection lock;
    std::unordered_set<DrainTarget*> targets;
    std::vector<DrainTarget*> snapshot; // message thread only
    DrainTarget* draining = nullptr;    // guarded by lock
    std::atomic<bool> pending { false }, sweepWanted { false };
    std::atomic<int64_t> wakeUps { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadDrain)
};
