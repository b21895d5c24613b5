/*
 * A thread of its own sleeps until endMs, then, under the lock, sets passed and cancels the stream
 * that watch() registered. Because watch() takes the same lock, a stream offered after the
 * deadline is refused rather than left running.
 */
#include "online/TransferDeadline.h"

TransferDeadline::TransferDeadline (int milliseconds)
    : juce::Thread ("Web request deadline"),
      startMs (juce::Time::getMillisecondCounterHiRes()),
      endMs (startMs + juce::jmax (0, milliseconds))
{
    startThread();
}

TransferDeadline::~TransferDeadline()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void TransferDeadline::setLimit (juce::int64 milliseconds)
{
    endMs = startMs + (double) juce::jmax ((juce::int64) 0, milliseconds);
    notify();
}

bool TransferDeadline::watch (juce::WebInputStream* stream)
{
    const juce::ScopedLock sl (lock);
    if (passed)
    {
        watched = nullptr;
        return false;
    }
    watched = stream;
    return true;
}

void TransferDeadline::run()
{
    while (! threadShouldExit())
    {
        const auto left = endMs.load() - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
        {
            // Breaking the connection off makes whatever the reader waits in return at once.
            const juce::ScopedLock sl (lock);
            passed = true;
            if (watched != nullptr)
                watched->cancel();
            watched = nullptr;
            return;
        }
        // Sleeps at least 1 ms and at most a second before checking again. The notify from
        // setLimit wakes it early to recompute.
        wait ((int) juce::jlimit (1.0, 1000.0, std::ceil (left)));
    }
}
