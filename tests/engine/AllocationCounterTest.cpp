// The counter behind every "allocates nothing" check must see the framework's own allocations.
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <cstdlib>
#include <malloc.h>
#include <memory>

using quenvar::test::AllocationCounter;

namespace
{
/** Lets a pointer escape, so that the optimiser keeps an allocation whose memory is never used. */
void* kept (void* p) noexcept
{
    asm volatile ("" : : "g"(p) : "memory");
    return p;
}
} // namespace

TEST (AllocationCounterTest, SeesOperatorNew)
{
    const AllocationCounter counter;
    auto value = std::make_unique<int> (3);
    EXPECT_EQ (counter.count(), 1);
}

#if QUENVAR_COUNTS_MALLOC
TEST (AllocationCounterTest, SeesTheFrameworksContainersGrowingThroughMalloc)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    juce::HeapBlock<float> heap;

    const AllocationCounter counter;
    buffer.setSize (2, 4096);
    const auto afterBuffer = counter.count();
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    const auto afterMidi = counter.count();
    heap.realloc (1024);
    const auto afterHeap = counter.count();

    EXPECT_GE (afterBuffer, 1) << "AudioBuffer growing";
    EXPECT_GT (afterMidi, afterBuffer) << "MidiBuffer growing";
    EXPECT_GT (afterHeap, afterMidi) << "HeapBlock reallocating";
}

TEST (AllocationCounterTest, SeesAlignedAllocations)
{
    // FFTW's buffers come from posix_memalign; other libraries use aligned_alloc or memalign.
    const AllocationCounter counter;
    void* a = nullptr;
    ASSERT_EQ (posix_memalign (&a, 64, 4096), 0);
    kept (a);
    void* b = kept (std::aligned_alloc (64, 4096));
    void* c = kept (memalign (64, 4096));
    const auto allocations = counter.count();
    const AllocationCounter releasing;
    std::free (a);
    std::free (b);
    std::free (c);
    const auto deallocations = releasing.deallocations();
    EXPECT_EQ (allocations, 3);
    EXPECT_EQ (deallocations, 3);
}

TEST (AllocationCounterTest, SeesPlainMallocCallocAndRealloc)
{
    const AllocationCounter counter;
    void* a = kept (std::malloc (16));
    void* b = kept (std::calloc (4, 4));
    a = kept (std::realloc (a, 4096));
    std::free (a);
    std::free (b);
    EXPECT_EQ (counter.count(), 3);
}
#endif

TEST (AllocationCounterTest, CountsOnlyTheCallingThread)
{
    const AllocationCounter counter;
    std::thread other ([] { auto p = std::make_unique<double> (1.0); (void) p; });
    const auto afterStart = counter.count(); // starting a thread allocates on this one
    other.join();
    EXPECT_EQ (counter.count(), afterStart);
}
