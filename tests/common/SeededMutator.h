#pragma once

#include <JuceHeader.h>

/** Seeded mutations of a byte string for the fuzz tests of readers of outside input: each call
    returns a copy of its input changed in a few places (bits flipped, bytes set to edge
    values, bytes or snippets inserted, runs duplicated or removed, the end cut off, 16- or 32-bit
    little-endian fields set to edge values). The same seed gives the same series. */
class SeededMutator
{
public:
    explicit SeededMutator (juce::int64 seed) : random (seed) {}

    /** Whether a mutation may move the bytes that follow it. */
    enum class Shifts
    {
        allowed,
        none ///< only bytes changed in place, so offsets inside the data stay right
    };

    /** A mutated copy changed in 1 to maxChanges places; `snippets` are inserted whole at random
        places now and then. */
    [[nodiscard]] juce::MemoryBlock mutate (const juce::MemoryBlock& input, const juce::StringArray& snippets = {},
                                            Shifts shifts = Shifts::allowed, int maxChanges = 8);

private:
    juce::Random random;
};
