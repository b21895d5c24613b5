#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <deque>
#include <functional>

/** One background thread that runs short jobs in the order they are posted. Its owner's
    destructor (or stop) drops the jobs still waiting and waits for the one running, so no job
    outlives the owner's code. Jobs never touch components: they hand results to the message
    thread themselves, through a posted call that holds a weak reference. */
class BackgroundWorker : private juce::Thread
{
public:
    /** An idle worker; its thread starts with the first job. */
    explicit BackgroundWorker (const juce::String& threadName);

    /** Stops as stop() does. */
    ~BackgroundWorker() override;

    /** Queues a job and starts the thread when needed. A job posted after stop() is dropped at
        once. Any thread. */
    void post (std::function<void()> job);

    /** Drops the waiting jobs, then waits until the running one has finished and the thread has
        ended (however long that takes; it is never killed). Later posts are dropped. Not from a
        job. */
    void stop();

    /** Jobs posted so far (dropped ones included). Any thread. */
    [[nodiscard]] int getNumPosted() const noexcept { return numPosted.load(); }

    /** Jobs finished so far. Any thread. */
    [[nodiscard]] int getNumFinished() const noexcept { return numFinished.load(); }

    /** True while a job runs. Any thread. */
    [[nodiscard]] bool isRunningJob() const;

    /** True while a job waits or runs. Any thread. */
    [[nodiscard]] bool isBusy() const;

private:
    void run() override;

    juce::CriticalSection lock;
    std::deque<std::function<void()>> jobs; // lock
    bool stopped = false;                   // lock
    bool running = false;                   // lock
    juce::WaitableEvent wake;
    std::atomic<int> numPosted { 0 }, numFinished { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundWorker)
};
