#pragma once

#include <JuceHeader.h>

/** A single-producer, single-consumer queue of samples from an audio thread to the interface.

    Exactly one thread writes (push or pushSample) and one thread reads (read or readIntoRing);
    neither blocks nor allocates. Reference-counted so that the writer's owner and the readers can
    each hold it; the last holder destroys it. A queue of total size s holds at most s - 1 samples.

    The fifo and the buffer are public so that writers can count free space and readers the ready
    samples directly. */
class LockFreeQueue : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LockFreeQueue>;

    /** A queue of total size `totalSize` (at least 1; holds one sample fewer), zeroed. Sized
        here rather than by a later setSize, so that a small queue never touches the storage of
        the default one. */
    explicit LockFreeQueue (int totalSize = 1000);
    ~LockFreeQueue() override;

    /** Sets the total size to n (at least 1), which empties the queue, and zeroes the storage.
        Only while no other thread uses the queue (at construction or preparation). */
    void setSize (int n);

    /** Writes the newest samples of source[0..n): when n exceeds the capacity the oldest ones are
        skipped; samples beyond the free space are dropped. Writer thread; no locks, no allocation. */
    void push (const float* source, int n) noexcept;

    /** Writes one sample when there is room, else drops it. Writer thread. */
    void pushSample (float sample) noexcept;

    /** The number of samples ready to read. Reader thread (a writer may add more meanwhile). */
    [[nodiscard]] int getNumReady() const noexcept { return fifo.getNumReady(); }

    /** Marks up to n of the oldest ready samples as read without copying them. Reader thread. */
    void drop (int n) noexcept;

    /** Copies up to n ready samples, oldest first, into destination. Callers that need the count
        take getNumReady() first. Reader thread. */
    void read (float* destination, int n) noexcept;

    /** Moves every ready sample into ring starting at index start, wrapping at the ring's end.
        When more are ready than the ring holds, the oldest are discarded. Returns the number
        written (0 for a negative or out-of-range start or an empty ring). Reader thread. */
    int readIntoRing (juce::Array<float>& ring, int start) noexcept;

    /** The fifo that orders the samples (its total size and positions). */
    juce::AbstractFifo fifo { 1000 };

    /** Sample storage indexed by the fifo's positions; as many elements as the fifo's total size. */
    juce::Array<float> buffer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeQueue)
};
