#include "dsp/BackgroundPageMapper.h"
#include "dsp/DelayRingMemory.h"
#include "tests/common/QuenvarTest.h"

#include <memory>

#if JUCE_LINUX
 #include "tests/common/PageFaults.h"

namespace
{
using quenvar::test::pageFaultsOfThisThread;

/** Writes a stretch of a channel and returns the page faults the writes took. */
long faultsWriting (float* channel, int from, int count)
{
    const auto before = pageFaultsOfThisThread();
    for (int i = from; i < from + count; ++i)
        channel[i] = (float) i;
    return pageFaultsOfThisThread() - before;
}

bool allZero (DelayRingMemory& memory)
{
    for (int c = 0; c < memory.getNumChannels(); ++c)
        for (int i = 0; i < memory.getNumSamples(); ++i)
            if (memory.getChannels()[c][i] != 0.0f)
                return false;
    return true;
}
} // namespace

class DelayRingMemoryTest : public QuenvarTest
{
};

TEST_F (DelayRingMemoryTest, HeadAndTailAreMappedAtOnceAndTheRestByTheBackgroundMapper)
{
    struct Case
    {
        int channels, samples, immediate;
    };

    // Two seconds at 48 kHz (the flanger), one second at 96 kHz (the chorus oversampled), a ring
    // whose head and tail meet, and one channel of an odd length that starts mid-page.
    for (const auto c : { Case { 2, 96000, 6000 + 512 }, Case { 2, 96000, 12512 }, Case { 2, 20000, 10000 }, Case { 1, 50001, 3001 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " x " + juce::String (c.samples) + ", " + juce::String (c.immediate) + " at once");
        DelayRingMemory memory;

        {
            // The mapper held back, as on a busy machine: the first blocks' writes, at each
            // channel's head, and their delayed reads' neighbourhood at its tail, find their
            // pages mapped, and everything reads zero.
            const BackgroundPageMapper::Hold hold;
            memory.allocate (c.channels, c.samples, c.immediate);
            ASSERT_EQ (memory.getNumChannels(), c.channels);
            ASSERT_EQ (memory.getNumSamples(), c.samples);

            for (int ch = 0; ch < c.channels; ++ch)
            {
                EXPECT_EQ (faultsWriting (memory.getChannels()[ch], 0, c.immediate), 0) << ch;
                EXPECT_EQ (faultsWriting (memory.getChannels()[ch], c.samples - c.immediate, c.immediate), 0) << ch;
            }
        }

        // Once the mapper has run, no write anywhere takes a fault, and channels do not overlap.
        BackgroundPageMapper::waitUntilDone();
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (faultsWriting (memory.getChannels()[ch], 0, c.samples), 0) << ch;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i : { 0, c.samples / 2, c.samples - 1 })
                ASSERT_EQ (memory.getChannels()[ch][i], (float) i) << ch;

        // A new allocation is zero again, whatever the old one held.
        memory.allocate (c.channels, c.samples, c.immediate);
        EXPECT_TRUE (allZero (memory));
    }
}

TEST_F (DelayRingMemoryTest, MemoryFreedBeforeTheMapperReachesItIsNoHarm)
{
    {
        const BackgroundPageMapper::Hold hold;
        for (int i = 0; i < 8; ++i)
        {
            auto memory = std::make_unique<DelayRingMemory>();
            memory->allocate (2, 48000 + i, 1000);
            memory->allocate (2, 24000, 1000); // the first block replaced while still queued
        }
    }

    BackgroundPageMapper::waitUntilDone();

    DelayRingMemory memory;
    memory.allocate (2, 48000, 1000);
    BackgroundPageMapper::waitUntilDone();
    EXPECT_TRUE (allZero (memory));
}
#endif
