#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include "engine/AudioToMessageQueue.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
class AudioToMessageQueueTest : public QuenvarTest
{
};

struct Record
{
    int sequence = 0;
    float payload[7] {};
};

/** A record that says which thread pushed it. */
struct Tagged
{
    int thread = 0;
    int sequence = 0;
    float payload[6] {};
};

/** Starts `numThreads` threads that each run `body (index)` once all of them are running, so that
    their pushes overlap; returns once every one has finished. */
template <typename Body>
void runTogether (int numThreads, Body body)
{
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t] {
            ready.fetch_add (1);
            while (ready.load() < numThreads)
                std::this_thread::yield();
            body (t);
        });
    for (auto& thread : threads)
        thread.join();
}
} // namespace

TEST_F (AudioToMessageQueueTest, RecordsArriveInOrderAndOverflowIsReportedOnce)
{
    std::vector<int> received;
    int overflows = 0;
    AudioToMessageQueue<Record> queue (
        8, [&] (const Record& r) { received.push_back (r.sequence); },
        AudioToMessageQueue<Record>::Drain::manual, [&] { ++overflows; });

    EXPECT_EQ (queue.getFreeSpace(), 8);
    int pushed = 0;
    for (int i = 0; i < 11; ++i)
        pushed += queue.push ({ i, {} }) ? 1 : 0;

    EXPECT_EQ (pushed, 8);
    EXPECT_EQ (queue.getNumReady(), 8);
    EXPECT_EQ (queue.drainNow(), 8);
    EXPECT_EQ (received, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ (overflows, 1);

    EXPECT_EQ (queue.drainNow(), 0);
    EXPECT_EQ (overflows, 1);
}

TEST_F (AudioToMessageQueueTest, AnotherThreadPushesWithoutAllocatingAndTheMessageThreadDrains)
{
    std::vector<int> received;
    AudioToMessageQueue<Record> queue (1024, [&] (const Record& r) { received.push_back (r.sequence); });

    juce::int64 allocations = -1;
    std::thread producer ([&] {
        quenvar::test::AllocationCounter counter;
        for (int i = 0; i < 1000; ++i)
            queue.push ({ i, {} });
        allocations = counter.count();
    });
    producer.join();

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (pumpUntil ([&] { return received.size() == 1000; }));
    for (int i = 0; i < (int) received.size(); ++i)
        ASSERT_EQ (received[(size_t) i], i);
}

TEST_F (AudioToMessageQueueTest, ConcurrentProducerAndDrainingMessageThreadKeepOrder)
{
    std::vector<int> received;
    AudioToMessageQueue<Record> queue (64, [&] (const Record& r) { received.push_back (r.sequence); });

    std::atomic<bool> done { false };
    std::thread producer ([&] {
        for (int i = 0; i < 5000;)
        {
            if (queue.push ({ i, {} }))
                ++i;
            else
                std::this_thread::yield();
        }
        done = true;
    });

    EXPECT_TRUE (pumpUntil ([&] { return done.load() && received.size() == 5000; }, 20000));
    producer.join();
    queue.drainNow();

    ASSERT_EQ (received.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (received[(size_t) i], i);
}

TEST_F (AudioToMessageQueueTest, IdleQueuesNeverWakeTheMessageThread)
{
    // Many idle queues share one drain that stays asleep; one record from an audio thread wakes
    // it, and every queue of the process is served by that one drain.
    std::vector<int> received;
    std::vector<std::unique_ptr<AudioToMessageQueue<Record>>> queues;
    for (int i = 0; i < 200; ++i)
        queues.push_back (std::make_unique<AudioToMessageQueue<Record>> (
            4, [&received, i] (const Record&) { received.push_back (i); }));

    juce::SharedResourcePointer<MessageThreadDrain> drain;
    EXPECT_GE (drain->getNumTargets(), 200);
    const auto before = drain->getNumWakeUps();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (drain->getNumWakeUps(), before);

    std::thread producer ([&] { queues[123]->push ({ 1, {} }); });
    producer.join();
    EXPECT_TRUE (pumpUntil ([&] { return ! received.empty(); }));
    EXPECT_EQ (received, std::vector<int> { 123 });
    EXPECT_GT (drain->getNumWakeUps(), before);

    // A queue going away while records wait is simply no longer served.
    queues[7]->push ({ 2, {} });
    queues[7].reset();
    EXPECT_EQ (drain->drainAll(), 0);
}

TEST_F (AudioToMessageQueueTest, ThreadsPushingAtOnceWhileTheMessageThreadDrainsLoseNothing)
{
    // A host may write a module's parameters from two threads at the same moment (two processing
    // threads, or one that once ran blocks and now forwards an edit). Every record arrives once,
    // whole, and each thread's records in the order it pushed them; pushing allocates nothing.
    constexpr int numThreads = 4, perThread = 20000;
    std::vector<std::vector<int>> received (numThreads);
    int damaged = 0;
    AudioToMessageQueue<Tagged> queue (64, [&] (const Tagged& r) {
        if (r.thread < 0 || r.thread >= numThreads || r.payload[5] != (float) r.sequence)
            ++damaged;
        else
            received[(size_t) r.thread].push_back (r.sequence);
    });

    std::atomic<int> finished { 0 };
    std::vector<std::int64_t> allocations (numThreads, -1);
    std::thread pushers ([&] {
        runTogether (numThreads, [&] (int t) {
            quenvar::test::AllocationCounter counter;
            for (int i = 0; i < perThread;)
            {
                Tagged record { t, i, {} };
                record.payload[5] = (float) i;
                if (queue.push (record))
                    ++i;
                else
                    std::this_thread::yield();
            }
            allocations[(size_t) t] = counter.count();
            finished.fetch_add (1);
        });
    });

    const auto total = [&] {
        size_t n = 0;
        for (const auto& r : received)
            n += r.size();
        return n;
    };
    EXPECT_TRUE (pumpUntil ([&] { return finished.load() == numThreads && total() >= (size_t) (numThreads * perThread); }, 60000));
    pushers.join();
    queue.drainNow();

    EXPECT_EQ (damaged, 0);
    for (int t = 0; t < numThreads; ++t)
    {
        EXPECT_EQ (allocations[(size_t) t], 0) << "thread " << t;
        const auto& sequence = received[(size_t) t];
        ASSERT_EQ (sequence.size(), (size_t) perThread) << "thread " << t;
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ (sequence[(size_t) i], i) << "thread " << t;
    }
}

TEST_F (AudioToMessageQueueTest, ThreadsPushingIntoAFullQueueLoseOnlyTheRecordsItRefused)
{
    // Eight threads push more than fits while nothing drains: exactly as many are accepted as the
    // queue holds, the drain hands over exactly those, and the overflow is reported once.
    struct Case
    {
        int capacity, numThreads, perThread;
    };
    for (const auto& c : { Case { 100, 8, 50 }, Case { 2, 8, 10 }, Case { 333, 8, 50 } })
    {
        SCOPED_TRACE (c.capacity);
        std::vector<std::pair<int, int>> drained;
        int overflows = 0;
        AudioToMessageQueue<Tagged> queue (
            c.capacity, [&] (const Tagged& r) { drained.emplace_back (r.thread, r.sequence); },
            AudioToMessageQueue<Tagged>::Drain::manual, [&] { ++overflows; });

        std::vector<std::vector<int>> accepted ((size_t) c.numThreads);
        runTogether (c.numThreads, [&] (int t) {
            for (int i = 0; i < c.perThread; ++i)
                if (queue.push ({ t, i, {} }))
                    accepted[(size_t) t].push_back (i);
        });

        std::set<std::pair<int, int>> expected;
        for (int t = 0; t < c.numThreads; ++t)
            for (const auto i : accepted[(size_t) t])
                expected.emplace (t, i);
        EXPECT_EQ (expected.size(), (size_t) c.capacity);
        EXPECT_EQ (queue.getNumReady(), c.capacity);
        EXPECT_EQ (queue.getFreeSpace(), 0);

        EXPECT_EQ (queue.drainNow(), c.capacity);
        const std::set<std::pair<int, int>> handedOver (drained.begin(), drained.end());
        EXPECT_EQ (handedOver, expected);
        EXPECT_EQ (drained.size(), expected.size()) << "a record handed over twice";
        EXPECT_EQ (overflows, 1);
        EXPECT_EQ (queue.getFreeSpace(), c.capacity);

        // Each thread's accepted records came out in its own order.
        for (int t = 0; t < c.numThreads; ++t)
        {
            std::vector<int> ofThread;
            for (const auto& [thread, sequence] : drained)
                if (thread == t)
                    ofThread.push_back (sequence);
            EXPECT_EQ (ofThread, accepted[(size_t) t]) << "thread " << t;
        }
    }
}
