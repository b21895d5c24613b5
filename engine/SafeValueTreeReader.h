#pragma once

#include <JuceHeader.h>

/** Reads trees written by juce::ValueTree::writeToStream from data that may be damaged or
    hostile (settings, account and library files, state chunks). Unlike
    juce::ValueTree::readFromStream it never sizes anything from an unchecked count: every count
    and length is bounded by the bytes that are left and by fixed limits, and damaged data gives
    an invalid tree instead of a partial one. Any thread. */
class SafeValueTreeReader
{
public:
    /** Deepest nesting of trees (and of arrays inside properties) that is accepted. */
    static constexpr int maxDepth = 64;

    /** Most properties, children or array elements accepted in one node. */
    static constexpr int maxCount = 1 << 20;

    /** Reads one tree from the stream's position; an invalid tree for damaged data. */
    [[nodiscard]] static juce::ValueTree read (juce::InputStream& input);

    /** Reads one tree from a block of memory; an invalid tree for damaged data. */
    [[nodiscard]] static juce::ValueTree readFromData (const void* data, size_t numBytes);

    /** Reads a whole file; an invalid tree when it is missing, unreadable or damaged. */
    [[nodiscard]] static juce::ValueTree readFromFile (const juce::File& file);

private:
    SafeValueTreeReader() = delete;
};
