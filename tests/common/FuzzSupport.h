#pragma once

// Helpers of the fuzz tests of readers of outside input.
#include <JuceHeader.h>
#include <gtest/gtest.h>

namespace quenvar::test
{
/** Every file and folder below `folder` (links not followed, hidden files included) with each
    file's size, as sorted lines "relative/path size", leaving out what lies inside `skipped`:
    two snapshots that match show that nothing else below the folder was written. */
inline juce::StringArray snapshotBelow (const juce::File& folder, const juce::File& skipped = {})
{
    juce::StringArray lines;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        if (skipped != juce::File() && (file == skipped || file.isAChildOf (skipped)))
            continue;
        lines.add (file.getRelativePathFrom (folder) + " " + juce::String (entry.isDirectory() ? -1 : entry.getFileSize()));
    }
    lines.sort (false);
    return lines;
}

/** A folder of its own on the memory file system when there is one, else below `fallback`;
    removed with everything in it when this goes. A fuzz test writes and renames files thousands
    of times, which a disk makes slow. */
struct MemoryScratchFolder
{
    explicit MemoryScratchFolder (const juce::File& fallback)
    {
        const juce::File memory ("/dev/shm");
        const auto name = "quenvar-fuzz-" + juce::String::toHexString (juce::Random().nextInt64());
        folder = memory.isDirectory() && memory.hasWriteAccess() ? memory.getChildFile (name) : fallback.getChildFile (name);
        EXPECT_TRUE (folder.createDirectory());
    }
    ~MemoryScratchFolder() { folder.deleteRecursively(); }

    MemoryScratchFolder (const MemoryScratchFolder&) = delete;
    MemoryScratchFolder& operator= (const MemoryScratchFolder&) = delete;

    juce::File folder;
};
} // namespace quenvar::test
