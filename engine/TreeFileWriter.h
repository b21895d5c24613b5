#pragma once

#include <JuceHeader.h>

#include <functional>

/** Writes a tree (binary tree stream) or raw bytes to a file through a temporary file beside
    it. The target is replaced only when the temporary file was opened, written completely and
    flushed; otherwise the old file stays untouched and the temporary file is removed.
    Any thread (one writer per target at a time). */
class TreeFileWriter
{
public:
    /** Who may read the written file. */
    enum class Access
    {
        usual,    ///< the process's default permissions
        ownerOnly ///< mode 0600 (account data and other secrets), set before anything is written
    };

    /** Writes the tree as a binary tree stream; creates the folder when missing.
        Returns true when the target now holds the new content. */
    static bool writeTree (const juce::File& target, const juce::ValueTree& tree, Access access = Access::usual);

    /** Writes the bytes; creates the folder when missing. Returns true on success. */
    static bool writeBytes (const juce::File& target, const void* data, size_t numBytes, Access access = Access::usual);

    /** Writes whatever `writeContent` puts into the stream it is handed (too large to gather in
        memory first, such as an archive); creates the folder when missing. The stream checks
        every write itself, so `writeContent` answers false only for a failure of its own (a
        source it could not read). The stream cannot seek. Returns true when the target now
        holds all of it. */
    static bool writeStream (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent,
                             Access access = Access::usual);

    /** Test seam: while set, a write whose target the hook answers true for fails after its
        temporary file was written (tests run as root, so no permission makes a write fail).
        Empty restores real writes. */
    static void setFailureHookForTesting (std::function<bool (const juce::File&)> hook);

private:
    TreeFileWriter() = delete;
};
