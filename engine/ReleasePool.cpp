#include "engine/ReleasePool.h"

ReleasePool::ReleasePool (int intervalMs)
{
    startTimer (juce::jmax (1, intervalMs));
}

ReleasePool::~ReleasePool()
{
    stopTimer();

    // Released outside the lock: a destructor may hand further objects to this pool.
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> rest;
    {
        const juce::ScopedLock sl (lock);
        rest.swapWith (pool);
    }
}

void ReleasePool::add (juce::ReferenceCountedObject* object)
{
    if (object == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    pool.add (object);
}

int ReleasePool::releaseUnused()
{
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> unused;
    {
        const juce::ScopedLock sl (lock);
        for (int i = pool.size(); --i >= 0;)
        {
            auto* object = pool.getObjectPointerUnchecked (i);
            if (object->getReferenceCount() == 1)
            {
                unused.add (object);
                pool.remove (i);
            }
        }
    }

    // The objects go here, outside the lock, when `unused` does.
    return unused.size();
}

int ReleasePool::size() const
{
    const juce::ScopedLock sl (lock);
    return pool.size();
}
