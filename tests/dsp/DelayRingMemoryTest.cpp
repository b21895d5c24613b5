#include "dsp/BackgroundPageMapper.h"
#include "dsp/DelayRingMemory.h"
#include "tests/common/QuenvarTest.h"

#include <iterator>
#include <memory>

#if JUCE_LINUX
 #include "tests/common/PageFaults.h"

namespace
{
using quenvar::test::pageFaultsOfThisThread;

/** Writes a stretch of a channel and returns the page faults the writes took. Kept out of line so
    that every caller runs the same code, which a child can run once beforehand (see below). */
[[gnu::noinline]] long faultsWriting (float* channel, int from, int count)
{
    const auto before = pageFaultsOfThisThread();
    for (int i = from; i < from + count; ++i)
        channel[i] = (float) i;
    return pageFaultsOfThisThread() - before;
}

bool allZero (const DelayRingMemory& memory)
{
    for (int c = 0; c < memory.getNumChannels(); ++c)
        for (int i = 0; i < memory.getNumSamples(); ++i)
            if (memory.getRing().getReadPointer (c)[i] != 0.0f)
                return false;
    return true;
}

float* channelToWrite (DelayRingMemory& memory, int channel)
{
    return memory.forWriting().getWritePointer (channel);
}
} // namespace

class DelayRingMemoryTest : public QuenvarTest
{
};

TEST_F (DelayRingMemoryTest, HeadAndTailAreMappedAtOnceAndTheRestByTheBackgroundMapper)
{
    struct Case
    {
        int channels, samples, head, tail;
    };

    // Two seconds at 48 kHz (the flanger), one second at 96 kHz (the chorus oversampled), the
    // same with a delay that reads back most of the ring, a ring whose head and tail meet, and one
    // channel of an odd length that starts mid-page.
    for (const auto c : { Case { 2, 96000, 6000 + 512, 6000 + 512 }, Case { 2, 96000, 12512, 12512 },
                          Case { 2, 96000, 12512, 80000 }, Case { 2, 20000, 10000, 10000 }, Case { 1, 50001, 3001, 3001 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " x " + juce::String (c.samples) + ", " + juce::String (c.head) + " + "
                      + juce::String (c.tail) + " at once");
        DelayRingMemory memory;

        {
            // The mapper held back, as on a busy machine: the first blocks' writes, at each
            // channel's head, and their delayed reads' neighbourhood at its tail, find their
            // pages mapped, and everything reads zero.
            const BackgroundPageMapper::Hold hold;
            memory.prepare (c.channels, c.samples, c.head, c.tail);
            ASSERT_EQ (memory.getNumChannels(), c.channels);
            ASSERT_EQ (memory.getNumSamples(), c.samples);

            for (int ch = 0; ch < c.channels; ++ch)
            {
                EXPECT_EQ (faultsWriting (channelToWrite (memory, ch), 0, c.head), 0) << ch;
                EXPECT_EQ (faultsWriting (channelToWrite (memory, ch), c.samples - c.tail, c.tail), 0) << ch;
            }
        }

        // Once the mapper has run, no write anywhere takes a fault, and channels do not overlap.
        BackgroundPageMapper::waitUntilDone();
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (faultsWriting (channelToWrite (memory, ch), 0, c.samples), 0) << ch;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i : { 0, c.samples / 2, c.samples - 1 })
                ASSERT_EQ (memory.getRing().getReadPointer (ch)[i], (float) i) << ch;

        // Prepared again, the same size or another, the ring is zero, whatever it held.
        memory.prepare (c.channels, c.samples, c.head, c.tail);
        EXPECT_TRUE (allZero (memory));
        channelToWrite (memory, c.channels - 1)[c.samples - 1] = 1.0f;
        memory.prepare (c.channels, c.samples + 1, c.head, c.tail);
        EXPECT_TRUE (allZero (memory));
    }
}

TEST_F (DelayRingMemoryTest, ClearingPassesOverARingNoBlockHasWritten)
{
    // Clearing a fresh ring would map all of it on the spot, on the audio thread when a block
    // resets it; a ring that was written is cleared in full.
    DelayRingMemory memory;
    {
        const BackgroundPageMapper::Hold hold;
        memory.prepare (2, 96000, 1000, 1000);
        const auto before = pageFaultsOfThisThread();
        memory.clear();
        EXPECT_EQ (pageFaultsOfThisThread() - before, 0);
    }

    BackgroundPageMapper::waitUntilDone();
    for (int ch = 0; ch < 2; ++ch)
        channelToWrite (memory, ch)[48000] = 1.0f;
    memory.clear();
    EXPECT_TRUE (allZero (memory));
}

TEST_F (DelayRingMemoryTest, MemoryFreedBeforeTheMapperReachesItIsNoHarm)
{
    {
        const BackgroundPageMapper::Hold hold;
        for (int i = 0; i < 8; ++i)
        {
            auto memory = std::make_unique<DelayRingMemory>();
            memory->prepare (2, 48000 + i, 1000, 1000);
            memory->prepare (2, 24000, 1000, 1000); // the first block replaced while still queued
        }
    }

    BackgroundPageMapper::waitUntilDone();

    DelayRingMemory memory;
    memory.prepare (2, 48000, 1000, 1000);
    BackgroundPageMapper::waitUntilDone();
    EXPECT_TRUE (allZero (memory));
}
#endif

#if JUCE_LINUX
 #include <csignal>
 #include <sys/wait.h>
 #include <unistd.h>

namespace
{
/** In a forked child: allocates a ring, waits for the background mapper to map it and returns
    whether writing all of it then takes no page fault. Never returns if the mapper never runs
    there; an alarm ends the child instead. */
[[noreturn]] void mapARingInThisChild()
{
    alarm (10);
    DelayRingMemory memory;
    memory.prepare (2, 96000, 1000, 1000);
    BackgroundPageMapper::waitUntilDone();

    // A forked child gets the program's code pages mapped as it first runs them: one run of the
    // write loop on memory of its own first, so that only the ring's pages are counted.
    float warmUp[64] {};
    (void) faultsWriting (warmUp, 0, (int) std::size (warmUp));

    long faults = 0;
    for (int ch = 0; ch < 2; ++ch)
        faults += faultsWriting (channelToWrite (memory, ch), 0, memory.getNumSamples());
    _exit (faults == 0 ? 0 : 3);
}

/** The child's exit status, or -signal if a signal ended it. */
int statusOf (pid_t child)
{
    int status = 0;
    if (waitpid (child, &status, 0) != child)
        return -1000;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -WTERMSIG (status);
}
} // namespace

TEST_F (DelayRingMemoryTest, AForkedChildMapsItsOwnRings)
{
    // A host forks (to run a helper, or a plug-in scan in a child of its own) while rings are
    // queued for mapping, or while the mapper is busy mapping one: the child has a copy of the
    // queue and of the mapper's locks, but not its thread. Rings the child prepares are mapped
    // there all the same, and the parent's mapper carries on.
    struct Case
    {
        const char* name;
        bool held; // the parent's rings are still queued when it forks
        int rounds;
    };

    // While the mapper maps, the fork lands at a different point of its work each round.
    for (const auto c : { Case { "queued", true, 1 }, Case { "mapping", false, 12 } })
    {
        SCOPED_TRACE (c.name);
        for (int round = 0; round < c.rounds; ++round)
        {
            auto hold = c.held ? std::make_unique<BackgroundPageMapper::Hold>() : nullptr;
            std::vector<std::unique_ptr<DelayRingMemory>> parentRings;
            for (int i = 0; i < 4; ++i)
            {
                parentRings.push_back (std::make_unique<DelayRingMemory>());
                parentRings.back()->prepare (2, 4 * 96000, 1000, 1000);
            }

            const auto child = fork();
            ASSERT_GE (child, 0);
            if (child == 0)
            {
                hold.reset();
                mapARingInThisChild();
            }

            hold.reset();
            EXPECT_EQ (statusOf (child), 0) << "round " << round;
            // (The parent's pages are copy-on-write since the fork, as all of its memory is: its
            // writes may fault, but what they hold stays its own.)
            BackgroundPageMapper::waitUntilDone();
            for (auto& ring : parentRings)
                EXPECT_TRUE (allZero (*ring));
        }
    }
}
#endif
