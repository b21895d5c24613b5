// The message loop gets its turn back between pieces of work: messages posted while it works and
// timers whose callbacks outlast their period never keep it inside one dispatch (in a plug-in,
// that loop is the host's).
#include "tests/common/QuenvarTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace juce
{
// The framework's own dispatch of one turn of the message loop (declared in its Linux messaging).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
class MessageLoopTurnsTest : public QuenvarTest
{
protected:
    /** Runs single turns of the loop for about `milliseconds` and returns the most `counter`
        grew within one turn. */
    static int mostPerTurn (const std::atomic<int>& counter, int milliseconds)
    {
        int most = 0;
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto before = counter.load();
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
            most = std::max (most, counter.load() - before);
        }
        return most;
    }

    /** Keeps the thread busy for the given time (a sleep would hand the processor to others). */
    static void workFor (double milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
        }
    }
};

} // namespace

TEST_F (MessageLoopTurnsTest, MessagesPostedWhileTheQueueIsHandledWaitForTheNextTurn)
{
    // Each message posts the next: a queue handled until it is empty would never come back.
    std::atomic<int> handled { 0 };
    std::atomic<bool> keepPosting { true };
    std::function<void()> post;
    post = [&] {
        juce::MessageManager::callAsync ([&] {
            ++handled;
            if (keepPosting)
                post();
        });
    };
    post();
    // Stops the chain should a turn never come back, so that the test fails instead of hanging.
    std::thread stopper ([&] {
        for (int waited = 0; keepPosting && waited < 3000; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        keepPosting = false;
    });

    const auto most = mostPerTurn (handled, 100);
    keepPosting = false;
    stopper.join();
    pumpFor (20);

    EXPECT_GT (handled.load(), 2);
    EXPECT_LE (most, 2) << "messages handled in one turn of the loop";
}

TEST_F (MessageLoopTurnsTest, LongMessagesQueuedTogetherTakeATurnEach)
{
    // Messages queued at once whose work is long (two windows' paints): one turn handles the
    // first, and the others wait for the loop's next turns, while short ones still go together.
    std::atomic<int> handled { 0 };
    for (int i = 0; i < 3; ++i)
        juce::MessageManager::callAsync ([&] {
            ++handled;
            workFor (30.0);
        });
    const auto mostLong = mostPerTurn (handled, 300);
    EXPECT_EQ (handled.load(), 3);
    EXPECT_EQ (mostLong, 1) << "messages of 30 ms handled in one turn of the loop";

    handled = 0;
    for (int i = 0; i < 10; ++i)
        juce::MessageManager::callAsync ([&] { ++handled; });
    const auto mostShort = mostPerTurn (handled, 100);
    EXPECT_EQ (handled.load(), 10);
    EXPECT_EQ (mostShort, 10) << "short messages queued together";
}

TEST_F (MessageLoopTurnsTest, TimersDueTogetherShareTheirWorkOutOverTurns)
{
    // Ten timers that are always due, each working 8 ms: one turn calls a few, not all of them.
    struct SlowTimer : juce::Timer
    {
        explicit SlowTimer (std::atomic<int>& c) : calls (c) {}
        void timerCallback() override
        {
            ++calls;
            workFor (8.0);
        }
        std::atomic<int>& calls;
    };
    std::atomic<int> calls { 0 };
    std::vector<std::unique_ptr<SlowTimer>> timers;
    for (int i = 0; i < 10; ++i)
    {
        timers.push_back (std::make_unique<SlowTimer> (calls));
        timers.back()->startTimer (1);
    }

    const auto most = mostPerTurn (calls, 500);
    for (auto& timer : timers)
        timer->stopTimer();

    EXPECT_GT (calls.load(), 10);
    EXPECT_LE (most, 4) << "timer calls of 8 ms each in one turn of the loop";
}

TEST_F (MessageLoopTurnsTest, ALockTakenFromAnotherThreadIsLeftAloneOnceItsHolderHasGoneOn)
{
    // Another thread takes the message manager's lock (a host creating an instance or an editor
    // while the plug-in's own thread serves its messages), does its work, leaves and frees the
    // lock object at once, again and again, while this thread serves messages. Both share one
    // processor, so that the message thread often gives the lock before the other thread looks
    // for it, and the other thread goes on without waiting: the message thread must be done with
    // a lock object before its holder can go on. ThreadSanitizer reports the message thread
    // signalling a lock its holder has freed (a plain build would see the freed memory written
    // to, now and then).
    cpu_set_t oneProcessor;
    CPU_ZERO (&oneProcessor);
    CPU_SET (std::max (0, sched_getcpu()), &oneProcessor);
    cpu_set_t before;
    pthread_getaffinity_np (pthread_self(), sizeof (before), &before);
    pthread_setaffinity_np (pthread_self(), sizeof (oneProcessor), &oneProcessor);

    std::atomic<bool> done { false };
    std::atomic<int> taken { 0 };
    std::thread holder ([&] {
        pthread_setaffinity_np (pthread_self(), sizeof (oneProcessor), &oneProcessor);
        for (int i = 0; i < 2000; ++i)
        {
            auto lock = std::make_unique<juce::MessageManager::Lock>();
            lock->enter();
            ++taken;
            lock->exit();
            lock.reset();
        }
        done = true;
        juce::MessageManager::callAsync ([] {}); // wakes the loop below
    });
    // The loop sleeps until a message comes: each lock's message wakes it, and it takes the
    // processor from the holder at once.
    while (! done.load())
        juce::dispatchNextMessageOnSystemQueue (false);
    holder.join();
    pthread_setaffinity_np (pthread_self(), sizeof (before), &before);
    EXPECT_EQ (taken.load(), 2000);
}
