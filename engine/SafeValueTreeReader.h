#pragma once

#include <JuceHeader.h>

/** Reads trees written by juce::ValueTree::writeToStream from data that may be damaged or
    hostile (settings, account and library files, state chunks). Unlike
    juce::ValueTree::readFromStream it never sizes anything from an unchecked count: every count
    and length is bounded by the bytes that are left and by fixed limits, the work of placing
    properties and names is bounded too, and damaged data gives an invalid tree instead of a
    partial one. Any thread. */
class SafeValueTreeReader
{
public:
    /** Deepest nesting of trees (and of arrays inside properties) that is accepted. */
    static constexpr int maxDepth = 64;

    /** Most children or array elements accepted in one node. */
    static constexpr int maxCount = 1 << 20;

    /** Most properties accepted in one node: each is looked up among the node's earlier ones as
        it is added, so a node's properties cost the square of their number. */
    static constexpr int maxProperties = 4096;

    /** Most of that lookup work accepted in one read: the sum over the nodes of their number of
        properties times their earlier ones (one full node takes a sixteenth of it). */
    static constexpr juce::int64 maxPropertyWork = (juce::int64) 1 << 27;

    /** Most different names (node types and property names) accepted in one read: every name
        is placed in the framework's process-wide name pool, whose cost grows with its size. */
    static constexpr int maxNames = 2 * maxProperties;

    /** Reads one tree from the stream's position; an invalid tree for damaged data. */
    [[nodiscard]] static juce::ValueTree read (juce::InputStream& input);

    /** Reads one tree from a block of memory; an invalid tree for damaged data. */
    [[nodiscard]] static juce::ValueTree readFromData (const void* data, size_t numBytes);

    /** Reads a whole file; an invalid tree when it is missing, not a regular file once links are
        followed (a folder, FIFO or device), unreadable or damaged. */
    [[nodiscard]] static juce::ValueTree readFromFile (const juce::File& file);

private:
    SafeValueTreeReader() = delete;
};
