#pragma once

#include <JuceHeader.h>

#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <cstdint>

namespace quenvar::test
{
/** Plays a module, already prepared for blocks of preparedBlockSize at sampleRate, over a sine:
    one block of the prepared size (free to allocate), then 100 blocks of sizes between 1 and the
    prepared size with one of twice the prepared size among them. Returns the heap allocations of
    those 100 blocks; the output must stay finite. */
inline std::int64_t countBlockAllocations (juce::AudioProcessor& module, int preparedBlockSize, double sampleRate)
{
    auto block = makeSine (2, 2 * preparedBlockSize, 700.0, sampleRate);
    juce::MidiBuffer midi;
    {
        juce::AudioBuffer<float> first (block.getArrayOfWritePointers(), 2, preparedBlockSize);
        module.processBlock (first, midi);
    }

    std::int64_t allocations = 0;
    for (int k = 0; k < 100; ++k)
    {
        const auto n = k == 50 ? 2 * preparedBlockSize : 1 + (k * 53) % preparedBlockSize;
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        const AllocationCounter counter;
        module.processBlock (view, midi);
        allocations += counter.count();
    }
    EXPECT_TRUE (allFinite (block));
    return allocations;
}
} // namespace quenvar::test
