#pragma once

#include <JuceHeader.h>

#include <functional>

/** Extracts a zip archive into a folder without letting its entries reach anywhere else:
    entries with absolute paths, ".." components, drive letters or symbolic links are refused,
    entries that would pass through an existing symbolic link are refused, and files the caller
    protects are never replaced. Each file is written through a temporary file, so a failed
    entry leaves the old file in place. Any thread except the audio thread. */
class SafeArchiveExtractor
{
public:
    struct Result
    {
        bool opened = false;  ///< the archive could be read as a zip file
        int numExtracted = 0; ///< files written
        int numRefused = 0;   ///< entries refused as unsafe or protected
        int numFailed = 0;    ///< safe entries that could not be written
    };

    /** Most entries read from one archive; the rest are ignored. */
    static constexpr int maxEntries = 100000;

    /** Extracts every safe entry of the archive into the folder, overwriting existing files
        except those for which isProtected returns true. */
    static Result extract (const juce::File& archive, const juce::File& destination,
                           const std::function<bool (const juce::File&)>& isProtected = {});

    /** True when an entry name is a plain relative path: not empty, not absolute, without a
        drive letter, without "." or ".." components. Backslashes count as separators. */
    [[nodiscard]] static bool isSafeEntryName (const juce::String& rawName);

private:
    SafeArchiveExtractor() = delete;
};
