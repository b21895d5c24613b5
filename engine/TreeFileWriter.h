#pragma once

#include <JuceHeader.h>

#include <functional>
#include <memory>

/** Writes a tree (binary tree stream) or raw bytes to a file through a temporary file beside
    it. The target is replaced only by renaming a temporary file that was written completely and
    synced over it, in one step: otherwise (a write or sync that fails, a volume that refuses the
    rename) the old file stays untouched, the temporary file is removed and the write reports
    failure at once. The new file keeps the permission bits of the file it replaces.

    Every temporary file has one name of bounded length (temporaryPrefix and a few random hex
    digits), so it fits beside any file name the volume takes, and listings of the user's folders
    leave it out (isTemporaryFile). One that a killed write left behind is removed by the next
    write into its folder once it is older than staleTemporarySeconds and no write holds it.
    Any thread (one writer per target at a time). */
class TreeFileWriter
{
public:
    /** Who may read the written file. */
    enum class Access
    {
        usual,    ///< the old file's permission bits, or the process's default for a new file
        ownerOnly ///< mode 0600 (account data and other secrets), set before anything is written
    };

    /** What every temporary file's name begins with; hex digits follow. */
    static constexpr const char* temporaryPrefix = ".quenvar-partial-";

    /** How many random hex digits follow the prefix. */
    static constexpr int temporaryDigits = 12;

    /** Age (seconds since its last write) from which a temporary file no write holds is taken
        for a broken-off write's and removed. */
    static constexpr int staleTemporarySeconds = 600;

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

    /** True for the name of one of the writer's temporary files (of a write under way, or of
        one broken off): never a user's file. */
    [[nodiscard]] static bool isTemporaryFile (const juce::File& file);

    /** One whole-file write whose content comes in over time (a download): the temporary file
        is created by open(), written through getStream() and put in the target's place by
        commit(). Destroyed or discarded before that, it removes its temporary file. */
    class Replacement
    {
    public:
        /** Picks the temporary file's name beside the target; touches no file yet. With
            `bufferBytes` 0 every write reaches the file before it returns. */
        explicit Replacement (const juce::File& target, Access access = Access::usual, size_t bufferBytes = 16384);
        ~Replacement();

        /** The temporary file's path (it may not exist yet, or any more). */
        [[nodiscard]] const juce::File& getTemporaryFile() const noexcept { return temporary; }

        /** Creates the folder when missing, removes its stale temporary files and creates this
            one (exclusively, private until commit). False when it could not. */
        bool open();

        /** The stream into the temporary file, once open() succeeded: every write is checked,
            and one the file refuses fails this one and every later one. It cannot seek. */
        [[nodiscard]] juce::OutputStream& getStream();

        /** Writes out what is buffered, syncs the file, gives it its final permission bits and
            renames it over the target. True when the target now holds all that was written;
            otherwise the target is as it was and the temporary file is gone. */
        bool commit();

        /** Removes the temporary file unless committed. */
        void discard();

    private:
        class Output;

        const juce::File target;
        const Access access;
        const size_t bufferBytes;
        juce::File temporary;
        int descriptor = -1;
        std::unique_ptr<Output> output;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Replacement)
    };

    /** Test seam: while set, a write whose target the hook answers true for fails after its
        temporary file was written (tests run as root, so no permission makes a write fail).
        Empty restores real writes. */
    static void setFailureHookForTesting (std::function<bool (const juce::File&)> hook);

private:
    TreeFileWriter() = delete;
};
