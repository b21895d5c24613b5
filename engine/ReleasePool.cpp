#include "engine/ReleasePool.h"

ReleasePool::ReleasePool()
{
    drain->add (*this);
}

ReleasePool::~ReleasePool()
{
    drain->remove (*this);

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

    {
        const juce::ScopedLock sl (lock);
        pool.add (object);
    }
    drain->requestSweep();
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

int ReleasePool::drainNow()
{
    const auto released = releaseUnused();
    if (size() > 0)
        drain->requestSweep();
    return released;
}

int ReleasePool::size() const
{
    const juce::ScopedLock sl (lock);
    return pool.size();
}
