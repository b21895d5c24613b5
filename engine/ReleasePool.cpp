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

void ReleasePool::setReleaseCheck (std::function<bool (juce::ReferenceCountedObject&)> check)
{
    const juce::ScopedLock sl (checkLock);
    releaseCheck = std::move (check);
}

juce::ReferenceCountedArray<juce::ReferenceCountedObject> ReleasePool::getHeld() const
{
    const juce::ScopedLock sl (lock);
    return pool;
}

int ReleasePool::releaseUnused()
{
    juce::ReferenceCountedArray<juce::ReferenceCountedObject> unused;
    {
        const juce::ScopedLock sl (lock);
        for (auto* object : pool)
            if (object->getReferenceCount() == 1)
                unused.add (object);
    }

    if (unused.isEmpty())
        return 0;

    // Asked outside the lock: the check takes locks under which objects are handed to the pool.
    {
        const juce::ScopedLock sl (checkLock);
        if (releaseCheck != nullptr)
            for (int i = unused.size(); --i >= 0;)
                if (! releaseCheck (*unused.getObjectPointerUnchecked (i)))
                    unused.remove (i);
    }

    {
        const juce::ScopedLock sl (lock);
        for (int i = unused.size(); --i >= 0;)
        {
            // Still held by nothing but the pool and `unused`.
            auto* object = unused.getObjectPointerUnchecked (i);
            if (object->getReferenceCount() == 2 && pool.contains (object))
                pool.removeObject (object);
            else
                unused.remove (i);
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
