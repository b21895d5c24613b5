#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include "engine/AudioToMessageQueue.h"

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
    AudioToMessageQueue<Record> queue (8, [&] (const Record& r) { received.push_back (r.sequence); }, 0, [&] { ++overflows; });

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

TEST_F (AudioToMessageQueueTest, AnotherThreadPushesWithoutAllocatingAndTheTimerDrains)
{
    std::vector<int> received;
    AudioToMessageQueue<Record> queue (1024, [&] (const Record& r) { received.push_back (r.sequence); });

    juce::int64 allocations = -1;
    std::thread producer ([&]
    {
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
    AudioToMessageQueue<Record> queue (64, [&] (const Record& r) { received.push_back (r.sequence); }, 1);

    std::atomic<bool> done { false };
    std::thread producer ([&]
    {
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
