/*
 * Tests LockFreeQueue, a ring of floats. A queue given size N holds at most N − 1 ready samples. A
 * push larger than the whole ring keeps its newest samples, a push into partial space stores only
 * its first ones, and pushSample drops samples when the ring is full. Reads, drops and
 * readIntoRing take at most what is ready, ignore zero or negative counts and wrap across the end
 * of the ring. The last test hands values from a writer thread to a reader thread and checks that
 * they all arrive in order.
 */
#include "dsp/LockFreeQueue.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Values run first, first + 1, …, so each sample read back shows which push it came from and where
// it sat in that push.
std::vector<float> ramp (int n, float first = 0.0f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = first + (float) i;
    return v;
}
} // namespace

TEST (LockFreeQueue, OverflowKeepsTheNewestSamples)
{
    LockFreeQueue q;
    q.setSize (1024);
    const auto src = ramp (2000);
    q.push (src.data(), 2000);

    // Size 1024 holds 1023 samples. Of the 2000 pushed, 977 to 1999 are kept.
    ASSERT_EQ (q.getNumReady(), 1023);
    std::vector<float> out (1023);
    q.read (out.data(), 1023);
    EXPECT_EQ (out.front(), 2000.0f - 1023.0f);
    EXPECT_EQ (out.back(), 1999.0f);
}

TEST (LockFreeQueue, PartialSpaceStoresTheFirstSamples)
{
    LockFreeQueue q;
    q.setSize (1024);
    const auto first = ramp (1019);
    q.push (first.data(), 1019); // 4 slots left

    const auto more = ramp (10, 5000.0f);
    // Only 5000 to 5003 fit in the 4 free slots, and 5004 to 5009 are dropped. The newest-samples
    // rule applies only when one push exceeds the whole ring.
    q.push (more.data(), 10);
    ASSERT_EQ (q.getNumReady(), 1023);

    std::vector<float> out (1023);
    q.read (out.data(), 1023);
    EXPECT_EQ (out[1018], 1018.0f);
    EXPECT_EQ (out[1019], 5000.0f);
    EXPECT_EQ (out[1022], 5003.0f);
    EXPECT_EQ (q.getNumReady(), 0);
}

TEST (LockFreeQueue, SingleSampleWritesDropWhenFull)
{
    LockFreeQueue q;
    q.setSize (4);
    for (int i = 0; i < 10; ++i)
        q.pushSample ((float) i);
    // Size 4 holds 3 samples. pushSample keeps the oldest (0, 1 and 2) and drops 3 to 9.
    ASSERT_EQ (q.getNumReady(), 3);
    float out[3] {};
    q.read (out, 3);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[2], 2.0f);
}

TEST (LockFreeQueue, EmptyReadsChangeNothing)
{
    // This queue is never given a size. Reading it while empty leaves the output untouched.
    LockFreeQueue q;
    float out[4] { 7.0f, 7.0f, 7.0f, 7.0f };
    q.read (out, 4);
    q.read (out, 0);
    EXPECT_EQ (out[0], 7.0f);

    const auto src = ramp (3, 1.0f);
    q.push (src.data(), 3);
    q.read (out, 0);
    q.read (out, -1);
    EXPECT_EQ (q.getNumReady(), 3);
}

TEST (LockFreeQueue, DroppingSkipsTheOldestAcrossTheWrap)
{
    LockFreeQueue q;
    q.setSize (8);
    const auto first = ramp (6);
    q.push (first.data(), 6);
    float out[7] {};
    q.read (out, 5); // the read position is now near the end of the ring

    const auto more = ramp (6, 100.0f); // 5, 100..105 ready, wrapping
    q.push (more.data(), 6);
    ASSERT_EQ (q.getNumReady(), 7);

    // The drop removes 5, 100 and 101, which lie on both sides of the wrap.
    q.drop (3);
    ASSERT_EQ (q.getNumReady(), 4);
    q.read (out, 4);
    EXPECT_EQ (out[0], 102.0f);
    EXPECT_EQ (out[3], 105.0f);

    q.push (more.data(), 2);
    q.drop (50); // more than ready: only what is there
    q.drop (-1);
    EXPECT_EQ (q.getNumReady(), 0);
    q.pushSample (9.0f);
    q.read (out, 1);
    EXPECT_EQ (out[0], 9.0f);
}

TEST (LockFreeQueue, RingReadsWrapAndDiscardTheOldest)
{
    struct Case
    {
        int ready;
        int start;
        int expectedCount;
    };
    // Each case gives the count pushed, the start slot in a 100-slot ring, and the count expected
    // back. A start of −1 or 100 lies outside the ring and returns 0.
    const Case cases[] = { { 10, 95, 10 }, { 150, 95, 100 }, { 5, 0, 5 }, { 10, -1, 0 }, { 10, 100, 0 }, { 0, 50, 0 } };

    for (const auto& c : cases)
    {
        LockFreeQueue q;
        const auto src = ramp (c.ready, 1.0f);
        q.push (src.data(), c.ready);

        juce::Array<float> ring;
        ring.insertMultiple (0, 0.0f, 100);
        EXPECT_EQ (q.readIntoRing (ring, c.start), c.expectedCount) << "ready " << c.ready << " start " << c.start;

        // Values 1 to 5 fill slots 95 to 99, and 6 to 10 wrap into slots 0 to 4. Slot 5 keeps its
        // zero.
        if (c.ready == 10 && c.start == 95)
        {
            EXPECT_EQ (ring[95], 1.0f);
            EXPECT_EQ (ring[99], 5.0f);
            EXPECT_EQ (ring[0], 6.0f);
            EXPECT_EQ (ring[4], 10.0f);
            EXPECT_EQ (ring[5], 0.0f);
        }
        if (c.ready == 150)
        {
            // The oldest 50 are gone; the newest 100 start at index 95.
            EXPECT_EQ (ring[95], 51.0f);
            // The newest value, 150, lands at (95 + 99) mod 100 = 94.
            EXPECT_EQ (ring[94], 150.0f);
            EXPECT_EQ (q.getNumReady(), 0);
        }
    }

    LockFreeQueue q;
    juce::Array<float> empty;
    q.pushSample (1.0f);
    // An empty ring takes nothing, even with a sample ready.
    EXPECT_EQ (q.readIntoRing (empty, 0), 0);
}

TEST (LockFreeQueue, OneWriterOneReaderInOrder)
{
    // Run under ThreadSanitizer to prove the hand-over is race-free.
    auto q = LockFreeQueue::Ptr (new LockFreeQueue());
    q->setSize (256);
    constexpr int total = 200000;
    std::atomic<bool> done { false };

    std::thread writer ([&] {
        float block[7];
        int next = 0;
        while (next < total)
        {
            // Only the writer adds samples, and the reader can only free more space. So n never
            // exceeds the free room, no push drops a sample, and the in-order check depends on
            // that.
            const auto free = q->fifo.getFreeSpace();
            const auto n = juce::jmin (7, free, total - next);
            for (int i = 0; i < n; ++i)
                block[i] = (float) (next + i);
            // A single sample goes through pushSample, so both write paths are exercised.
            if (n == 1)
                q->pushSample (block[0]);
            else if (n > 0)
                q->push (block, n);
            next += n;
            if (n == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    int expected = 0;
    bool inOrder = true;
    float out[64];
    while (expected < total)
    {
        const auto ready = juce::jmin (64, q->getNumReady());
        if (ready == 0)
        {
            // done is set only after the last push, so done together with an empty queue means
            // nothing more will arrive. Breaking here makes a lost sample fail as expected < total
            // instead of hanging.
            if (done && q->getNumReady() == 0)
                break;
            std::this_thread::yield();
            continue;
        }
        q->read (out, ready);
        for (int i = 0; i < ready; ++i)
            inOrder = inOrder && out[i] == (float) expected++;
    }
    writer.join();

    EXPECT_TRUE (inOrder);
    EXPECT_EQ (expected, total);
}
