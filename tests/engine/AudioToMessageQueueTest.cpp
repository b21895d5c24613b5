#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include "engine/AudioToMessageQueue.h"

#include <memory>
#include <thread>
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
