#pragma once

#include <JuceHeader.h>

#include <memory>
#include <vector>

/** Reads the directory of a zip archive and the data of its entries, for archives that may be
    damaged or hostile. Names are kept as the bytes stored, and only names that are valid UTF-8
    are decoded, so nothing downstream ever sees a name the framework's strings would misread.
    Every offset and size is checked against the archive's length before it is used; stored
    (method 0) and deflated (method 8) entries are read, others are reported as unreadable.
    Any thread except the audio thread; one reader per thread. */
class ZipArchiveReader
{
public:
    struct Entry
    {
        juce::MemoryBlock rawName;   ///< the name's bytes as stored
        juce::String name;           ///< the name decoded as UTF-8; empty unless hasValidName
        bool hasValidName = false;   ///< the stored name is valid UTF-8 without a zero byte
        bool isSymbolicLink = false; ///< Unix file type "symbolic link" in the external attributes
        bool isEncrypted = false;    ///< general purpose flag bit 0
        int method = 0;              ///< compression method
        juce::int64 compressedSize = 0;
        juce::int64 uncompressedSize = 0; ///< the size the archive declares
        juce::int64 localHeaderOffset = 0;

        /** A folder entry: its name ends in "/" (or "\"). */
        [[nodiscard]] bool isFolder() const noexcept;
    };

    /** Largest central directory read (bytes): far above what 65535 entries need. */
    static constexpr juce::int64 maxDirectoryBytes = 64 * 1024 * 1024;

    /** Reads the archive's directory, keeping at most maxEntries entries. */
    ZipArchiveReader (const juce::File& archive, int maxEntries);

    /** True when the end record and a directory that parses completely were found. */
    [[nodiscard]] bool isOpen() const noexcept { return open; }

    /** Entries the directory declares (may be more than were kept). */
    [[nodiscard]] int getNumDeclaredEntries() const noexcept { return numDeclared; }

    /** The entries kept, in directory order. */
    [[nodiscard]] const std::vector<Entry>& getEntries() const noexcept { return entries; }

    /** A stream of the entry's uncompressed bytes. It can run past the declared size when the
        archive lies: the caller stops at the declared size. Null when the entry's data lies
        outside the archive, is encrypted or uses another method. */
    [[nodiscard]] std::unique_ptr<juce::InputStream> createStream (const Entry& entry) const;

private:
    bool readDirectory (int maxEntries);

    juce::File file;
    juce::int64 archiveLength = 0;
    int numDeclared = 0;
    bool open = false;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZipArchiveReader)
};
