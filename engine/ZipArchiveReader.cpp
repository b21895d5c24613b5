/*
 * Finds the end-of-directory record by scanning the archive's last bytes backwards, then reads and
 * walks the central directory it points to, keeping up to maxEntries entries with their raw names
 * and, when valid UTF-8, decoded names. The constructor runs readDirectory once and clears partial
 * entries on failure, so a reader is either open with a fully parsed directory or closed and
 * empty. createStream later reopens the file, requires the length seen when the directory was
 * read, checks the entry's local header and returns a stream bounded to the entry's data, wrapped
 * in a deflate decoder for method 8. Every multi-byte field is little-endian.
 */
#include "engine/ZipArchiveReader.h"

namespace
{
constexpr juce::uint32 endOfDirectorySignature = 0x06054b50;
constexpr juce::uint32 directoryEntrySignature = 0x02014b50;
constexpr juce::uint32 localHeaderSignature = 0x04034b50;
constexpr int endOfDirectorySize = 22;
constexpr int directoryEntrySize = 46;
constexpr int localHeaderSize = 30;
constexpr int maxCommentSize = 65535;

juce::uint16 read16 (const juce::uint8* p) noexcept
{
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    return (juce::uint16) (p[0] | (p[1] << 8));
}

juce::uint32 read32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no zero byte. */
bool isValidUtf8 (const juce::uint8* p, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const auto c = p[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the number of continuation bytes, its payload bits and the smallest
        // value that form may carry; for example, 0xc0 0x80 decodes to 0, below 0x80, so the
        // overlong form is rejected.
        int extra = 0;
        juce::uint32 value = 0, lowest = 0;
        if ((c & 0xe0) == 0xc0)
            extra = 1, value = c & 0x1fu, lowest = 0x80;
        else if ((c & 0xf0) == 0xe0)
            extra = 2, value = c & 0x0fu, lowest = 0x800;
        else if ((c & 0xf8) == 0xf0)
            extra = 3, value = c & 0x07u, lowest = 0x10000;
        else
            return false;

        // At least extra bytes must follow position i; since i < n, the subtraction cannot wrap.
        if (n - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = p[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3fu);
        }
        if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

/** Reads exactly n bytes at a position; false when the file has fewer there. */
bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int n)
{
    return in.setPosition (position) && in.read (destination, n) == n;
}
} // namespace

bool ZipArchiveReader::Entry::isFolder() const noexcept
{
    return name.endsWithChar ('/') || name.endsWithChar ('\\');
}

ZipArchiveReader::ZipArchiveReader (const juce::File& archive, int maxEntries) : file (archive)
{
    // A negative maxEntries keeps no entries, but the whole directory is still checked.
    open = readDirectory (juce::jmax (0, maxEntries));
    if (! open)
        entries.clear();
}

bool ZipArchiveReader::readDirectory (int maxEntries)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    archiveLength = in.getTotalLength();
    if (archiveLength < endOfDirectorySize)
        return false;

    // The end record sits at the very end, followed only by its comment.
    const auto tailLength = (int) juce::jmin (archiveLength, (juce::int64) (endOfDirectorySize + maxCommentSize));
    juce::HeapBlock<juce::uint8> tail ((size_t) tailLength);
    if (! readAt (in, archiveLength - tailLength, tail.get(), tailLength))
        return false;

    int end = -1;
    // Scanning from the latest possible start, the first signature whose comment length fits
    // inside the tail is taken. For a 100-byte tail, a record at 78 with a comment length of 0
    // fits exactly (78 + 22 + 0 = 100).
    for (int i = tailLength - endOfDirectorySize; i >= 0; --i)
    {
        if (read32 (tail + i) == endOfDirectorySignature
            && i + endOfDirectorySize + read16 (tail + i + 20) <= tailLength)
        {
            end = i;
            break;
        }
    }
    if (end < 0)
        return false;

    const auto* record = tail + end;
    // The absolute file offset of the end record; the directory must end before it.
    const auto endPosition = archiveLength - tailLength + end;
    // Archives split over several disks, and the 64-bit form's markers, are not read.
    if (read16 (record + 4) != 0 || read16 (record + 6) != 0 || read16 (record + 8) != read16 (record + 10))
        return false;

    numDeclared = read16 (record + 10);
    const auto directorySize = (juce::int64) read32 (record + 12);
    const auto directoryOffset = (juce::int64) read32 (record + 16);
    // These all-ones values mark fields held in the 64-bit record instead.
    if (numDeclared == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return false;
    // Both values are at most 2^32, so the int64 sum cannot overflow.
    if (directorySize > maxDirectoryBytes || directoryOffset + directorySize > endPosition)
        return false;

    juce::HeapBlock<juce::uint8> directory ((size_t) directorySize + 1);
    if (directorySize > 0 && ! readAt (in, directoryOffset, directory.get(), (int) directorySize))
        return false;

    size_t pos = 0;
    const auto size = (size_t) directorySize;
    for (int i = 0; i < numDeclared; ++i)
    {
        // pos never exceeds size, so this subtraction cannot wrap.
        if (size - pos < (size_t) directoryEntrySize)
            return false;
        const auto* p = directory + pos;
        if (read32 (p) != directoryEntrySignature)
            return false;

        const size_t nameLength = read16 (p + 28);
        const size_t extraLength = read16 (p + 30);
        const size_t commentLength = read16 (p + 32);
        const auto entryLength = (size_t) directoryEntrySize + nameLength + extraLength + commentLength;
        if (size - pos < entryLength)
            return false;

        // Entries beyond maxEntries are still walked and checked, so isOpen depends on the whole
        // directory.
        if (i < maxEntries)
        {
            Entry entry;
            const auto* name = p + directoryEntrySize;
            entry.rawName.append (name, nameLength);
            entry.hasValidName = nameLength > 0 && isValidUtf8 (name, nameLength);
            if (entry.hasValidName)
                entry.name = juce::String::fromUTF8 (reinterpret_cast<const char*> (name), (int) nameLength);

            const auto flags = read16 (p + 8);
            entry.isEncrypted = (flags & 1) != 0;
            entry.method = read16 (p + 10);
            entry.compressedSize = read32 (p + 20);
            entry.uncompressedSize = read32 (p + 24);
            // The upper 16 bits of the external attributes hold a Unix mode; a file-type nibble of
            // 0xa is a symbolic link.
            entry.isSymbolicLink = ((read32 (p + 38) >> 28) & 0xf) == 0xa;
            entry.localHeaderOffset = read32 (p + 42);
            entries.push_back (std::move (entry));
        }
        pos += entryLength;
    }
    return true;
}

std::unique_ptr<juce::InputStream> ZipArchiveReader::createStream (const Entry& entry) const
{
    if (! open || entry.isEncrypted || (entry.method != 0 && entry.method != 8))
        return nullptr;
    // A stored entry's two sizes must agree, since its bytes are copied unchanged.
    if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize)
        return nullptr;

    auto in = std::make_unique<juce::FileInputStream> (file);
    // A length different from the one seen when the directory was read means the file has changed
    // since.
    if (! in->openedOk() || in->getTotalLength() != archiveLength)
        return nullptr;

    juce::uint8 header[localHeaderSize];
    // Compared by subtraction so the sum cannot overflow; an archive shorter than a local header
    // fails here.
    if (entry.localHeaderOffset > archiveLength - localHeaderSize
        || ! readAt (*in, entry.localHeaderOffset, header, localHeaderSize)
        || read32 (header) != localHeaderSignature)
        return nullptr;

    // The local header's name and extra lengths can differ from the directory's, so the data start
    // is taken from the local header.
    const auto dataStart = entry.localHeaderOffset + localHeaderSize + read16 (header + 26) + read16 (header + 28);
    if (dataStart > archiveLength || entry.compressedSize > archiveLength - dataStart)
        return nullptr;

    // The subregion owns the file stream and stops reads at compressedSize.
    auto data = std::make_unique<juce::SubregionStream> (in.release(), dataStart, entry.compressedSize, true);
    if (entry.method == 0)
        return data;

    // Raw deflate data, given the declared size as a length hint; the caller still stops at that
    // size.
    return std::make_unique<juce::GZIPDecompressorInputStream> (data.release(), true,
                                                                juce::GZIPDecompressorInputStream::deflateFormat,
                                                                entry.uncompressedSize);
}
