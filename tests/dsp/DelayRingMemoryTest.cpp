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
    memory.allocate (2, 96000, 1000);
    BackgroundPageMapper::waitUntilDone();
    long faults = 0;
    for (int ch = 0; ch < 2; ++ch)
        faults += faultsWriting (memory.getChannels()[ch], 0, memory.getNumSamples());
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
                parentRings.back()->allocate (2, 4 * 96000, 1000);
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
