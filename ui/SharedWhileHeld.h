#pragma once

#include <JuceHeader.h>

#include <memory>

/** The process's one T while anybody holds it: the first caller makes it, the last holder's
    release destroys it, and a later call makes it afresh. So editors share what is costly to make
    (pictures, fonts), and nothing of it outlives the last editor. Any thread. */
template <typename T>
std::shared_ptr<T> sharedWhileHeld()
{
    static juce::SpinLock lock;
    static std::weak_ptr<T> live;
    const juce::SpinLock::ScopedLockType sl (lock);
    if (auto existing = live.lock())
        return existing;
    auto made = std::make_shared<T>();
    live = made;
    return made;
}
