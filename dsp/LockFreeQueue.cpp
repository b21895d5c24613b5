/*
 * Carries float samples from one writer thread to one reader thread. A juce::AbstractFifo hands
 * out up to two index runs in buffer per transfer, the second when the run wraps past the end.
 * Each side reserves, copies, then publishes with finishedWrite or finishedRead, so each side
 * advances only its own position. setSize resizes buffer beneath the fifo, so it must run before
 * either thread uses the queue.
 */
#include "dsp/LockFreeQueue.h"

LockFreeQueue::LockFreeQueue (int totalSize)
{
    setSize (totalSize);
}

LockFreeQueue::~LockFreeQueue() = default;

void LockFreeQueue::setSize (int n)
{
    n = juce::jmax (1, n);
    fifo.setTotalSize (n);
    buffer.resize (n);
    juce::FloatVectorOperations::clear (buffer.getRawDataPointer(), n);
}

void LockFreeQueue::push (const float* source, int n) noexcept
{
    if (source == nullptr || n <= 0)
        return;

    // One slot always stays free, so a total size of 1000 holds 999; with n = 1500, count is 999
    // and source skips its first 501 samples.
    const auto capacity = fifo.getTotalSize() - 1;
    const auto count = juce::jmin (n, capacity);
    source += n - count;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (count, start1, size1, start2, size2);

    auto* storage = buffer.getRawDataPointer();
    if (size1 > 0)
        juce::FloatVectorOperations::copy (storage + start1, source, size1);
    if (size2 > 0)
        juce::FloatVectorOperations::copy (storage + start2, source + size1, size2);

    // Publishes only what fit the free space; the rest of count is lost.
    fifo.finishedWrite (size1 + size2);
}

void LockFreeQueue::pushSample (float sample) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 > 0)
    {
        buffer.getReference (start1) = sample;
        fifo.finishedWrite (1);
    }
}

void LockFreeQueue::drop (int n) noexcept
{
    const auto count = juce::jmin (n, fifo.getNumReady());
    if (count > 0)
        fifo.finishedRead (count);
}

void LockFreeQueue::read (float* destination, int n) noexcept
{
    if (destination == nullptr || n <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (n, start1, size1, start2, size2);

    const auto* storage = buffer.getRawDataPointer();
    if (size1 > 0)
        juce::FloatVectorOperations::copy (destination, storage + start1, size1);
    if (size2 > 0)
        juce::FloatVectorOperations::copy (destination + size1, storage + start2, size2);

    fifo.finishedRead (size1 + size2);
}

int LockFreeQueue::readIntoRing (juce::Array<float>& ring, int start) noexcept
{
    const auto size = ring.size();
    if (start < 0 || size <= 0 || start >= size)
        return 0;

    auto ready = getNumReady();
    // Dropping the excess first keeps the newest samples: a ring of 8 with 11 ready drops the
    // oldest 3.
    if (ready > size)
    {
        drop (ready - size);
        ready = size;
    }

    if (ready <= 0)
        return 0;

    auto* destination = ring.getRawDataPointer();
    // A copy that passes the ring's end takes two reads: size 8, start 6 and ready 5 write 2
    // samples at 6..7, then 3 at 0..2.
    if (start + ready > size)
    {
        const auto first = size - start;
        read (destination + start, first);
        read (destination, ready - first);
    }
    else
    {
        read (destination + start, ready);
    }

    return ready;
}
