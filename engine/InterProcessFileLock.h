#pragma once

#include <JuceHeader.h>

/** An exclusive lock on a lock file, held from construction until destruction, between
    processes and between threads of one process alike (each lock opens the file itself). The
    constructor waits up to the time-out; isLocked() says whether the lock was obtained. The
    lock file is created when missing and left in place. Never on the audio thread. */
class InterProcessFileLock
{
public:
    InterProcessFileLock (const juce::File& lockFile, int timeoutMs);
    ~InterProcessFileLock();

    [[nodiscard]] bool isLocked() const noexcept { return locked; }

private:
    int descriptor = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InterProcessFileLock)
};
