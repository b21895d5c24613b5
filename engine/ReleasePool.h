#pragma once

#include <JuceHeader.h>

#include <functional>

#include "engine/MessageThreadDrain.h"

/** Keeps reference-counted objects that left a list until no one else holds them, then lets them
    go on the message thread.

    The audio thread works on copies of the modulator lists and drops its references when it
    refreshes a copy. An object handed here when it leaves a list is still held by this pool at
    that moment, so the audio thread never drops the last reference: while the pool holds
    anything, the process's drain sweeps it about twice a second and releases each object once
    the pool's is the only reference left and the owner's release check lets it go; its
    destructor releases the rest. An empty pool costs
    nothing: it owns no timer.

    add: any thread but the audio thread. Sweeps and the destructor: message thread. */
class ReleasePool final : public DrainTarget
{
public:
    ReleasePool();
    ~ReleasePool() override;

    /** Keeps a reference to the object (nothing for null). */
    void add (juce::ReferenceCountedObject* object);

    /** Asked, on the message thread and outside the pool's lock, whether an object that only the
        pool still holds may go now; false keeps it for a later sweep. Without one, it may. Any
        thread but the audio thread. */
    void setReleaseCheck (std::function<bool (juce::ReferenceCountedObject&)> check);

    /** The objects held, as new references. Message thread. */
    [[nodiscard]] juce::ReferenceCountedArray<juce::ReferenceCountedObject> getHeld() const;

    /** Releases every object that only the pool still holds; returns how many it released.
        Message thread. */
    int releaseUnused();

    /** Objects held. Any thread. */
    [[nodiscard]] int size() const;

    /** A sweep: releases what it can and asks for another while objects remain. Message thread. */
    int drainNow() override;

private:
    juce::SharedResourcePointer<MessageThreadDrain> drain;
    juce::CriticalSection lock;
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> pool;
    juce::CriticalSection checkLock; ///< guards releaseCheck while it runs or changes
    std::function<bool (juce::ReferenceCountedObject&)> releaseCheck;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleasePool)
};
