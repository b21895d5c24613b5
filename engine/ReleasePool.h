#pragma once

#include <JuceHeader.h>

/** Keeps reference-counted objects that left a list until no one else holds them, then lets them
    go on the message thread.

    The audio thread works on copies of the modulator lists and drops its references when it
    refreshes a copy. An object handed here when it leaves a list is still held by this pool at
    that moment, so the audio thread never drops the last reference: the pool's timer releases
    each object once the pool's is the only reference left, and its destructor releases the rest.

    add: any thread but the audio thread. The timer and the destructor: message thread. */
class ReleasePool : private juce::Timer
{
public:
    /** Sweeps every `intervalMs` milliseconds. Message thread. */
    explicit ReleasePool (int intervalMs = 500);
    ~ReleasePool() override;

    /** Keeps a reference to the object (nothing for null). */
    void add (juce::ReferenceCountedObject* object);

    /** Releases every object that only the pool still holds; returns how many it released.
        Message thread. */
    int releaseUnused();

    /** Objects held. Any thread. */
    [[nodiscard]] int size() const;

private:
    void timerCallback() override { releaseUnused(); }

    juce::CriticalSection lock;
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> pool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleasePool)
};
