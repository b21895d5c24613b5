/*
 * Runs posted jobs one at a time, in order, on a single low-priority thread that the first post
 * starts. The deque and the stopped and running flags are shared under one lock by post, stop, run
 * and the status queries. The wake event lets the idle thread sleep until post or stop signals it.
 */
#include "engine/BackgroundWorker.h"

BackgroundWorker::BackgroundWorker (const juce::String& threadName)
    : juce::Thread (threadName)
{
}

BackgroundWorker::~BackgroundWorker()
{
    stop();
}

void BackgroundWorker::post (std::function<void()> job)
{
    ++numPosted;
    {
        const juce::ScopedLock sl (lock);
        if (! stopped)
        {
            jobs.push_back (std::move (job));
            if (! isThreadRunning())
                startThread (juce::Thread::Priority::low);
            wake.signal();
            return;
        }
    }
    // Stopped: the job (and whatever it captured) goes here, outside the lock.
}

void BackgroundWorker::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        const juce::ScopedLock sl (lock);
        stopped = true;
        dropped.swap (jobs);
    }
    // The jobs were moved out under the lock but are destroyed here, after it is released, so the
    // destructors of what they captured never run while holding it.
    dropped.clear();

    signalThreadShouldExit();
    wake.signal();
    waitForThreadToExit (-1);
}

bool BackgroundWorker::isRunningJob() const
{
    const juce::ScopedLock sl (lock);
    return running;
}

bool BackgroundWorker::isBusy() const
{
    const juce::ScopedLock sl (lock);
    return running || ! jobs.empty();
}

void BackgroundWorker::run()
{
    while (! threadShouldExit())
    {
        std::function<void()> job;
        {
            const juce::ScopedLock sl (lock);
            if (! jobs.empty())
            {
                job = std::move (jobs.front());
                jobs.pop_front();
                running = true;
            }
        }

        if (! job)
        {
            // Signalled by post or by stop; the loop then checks threadShouldExit before it takes
            // another job.
            wake.wait (-1);
            continue;
        }

        job();
        job = nullptr;
        ++numFinished;

        const juce::ScopedLock sl (lock);
        running = false;
    }
}
