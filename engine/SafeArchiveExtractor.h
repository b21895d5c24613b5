#pragma once

#include <JuceHeader.h>

#include <functional>

/** Extracts a zip archive into a folder without letting its entries reach anywhere else:
    entries whose names are not valid UTF-8, with absolute paths, ".." components, drive letters,
    control characters or symbolic links are refused, entries that would pass through an
    existing symbolic link are refused, and files the caller protects are never replaced. Each
    file is written through a temporary file and never beyond the size the archive declares
    for it, so a failed entry leaves the old file in place; nothing is written unless the
    declared sizes fit in the process's disk space budget (DiskSpaceBudget), which they hold
    until the extraction ends. Any thread except the audio thread. */
class SafeArchiveExtractor
{
public:
    struct Result
    {
        bool opened = false;        ///< the archive is a regular file (links followed) that reads as a zip file
        bool notEnoughSpace = false; ///< the declared sizes do not fit in the disk space budget: nothing was written
        int numEntries = 0;         ///< entries the archive declares
        int numExtracted = 0;       ///< files written
        int numFolders = 0;         ///< folder entries made
        int numRefused = 0;         ///< entries refused as unsafe or protected
        int numFailed = 0;          ///< safe entries that could not be written

        /** True when every entry of the archive was installed. */
        [[nodiscard]] bool installedCompletely() const noexcept
        {
            return opened && ! notEnoughSpace && numRefused == 0 && numFailed == 0
                   && numExtracted + numFolders == numEntries;
        }
    };

    /** Most entries read from one archive; the rest are ignored (and the archive then counts as
        not installed completely). */
    static constexpr int maxEntries = 100000;

    /** Extracts every safe entry of the archive into the folder, overwriting existing files
        except those for which isProtected returns true. */
    static Result extract (const juce::File& archive, const juce::File& destination,
                           const std::function<bool (const juce::File&)>& isProtected = {});

    /** True when an entry name is a plain relative path: not empty, not absolute, without a
        drive letter, control characters, "." or ".." components. Backslashes count as
        separators. */
    [[nodiscard]] static bool isSafeEntryName (const juce::String& rawName);

private:
    SafeArchiveExtractor() = delete;
};
