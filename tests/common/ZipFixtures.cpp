/*
 * Builds ZIP archives in memory for tests and then patches their bytes. Entries are either UTF-8
 * text or blocks of zeros. forEachHeader scans the built bytes for local and central directory
 * header signatures and hands each header and its name to a callback. Through it, names can have
 * bytes swapped, an entry's declared uncompressed size can be rewritten, and entries named
 * "link..." can be marked as Unix symbolic links. writeArchive chains these steps: it builds from
 * text entries, marks links and writes the file.
 */
#include "tests/common/ZipFixtures.h"

namespace quenvar::test
{
FixtureEntry textEntry (const juce::String& name, const juce::String& text)
{
    // Level 0 keeps the text uncompressed in the archive.
    return { name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), 0 };
}

FixtureEntry zerosEntry (const juce::String& name, size_t size)
{
    // Level 9 compresses the zeroed block as much as possible, so a large size still gives a small
    // archive.
    return { name, juce::MemoryBlock (size, true), 9 };
}

void forEachHeader (juce::MemoryBlock& data, const std::function<void (juce::uint8* header, bool central, juce::uint8* name, int nameLength)>& visit)
{
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    // Every byte offset is tried, so a header can be found wherever it starts. The name sits at
    // offset 46 of a central directory header and at 30 of a local header, and its length is read
    // from offset 28 and 26.
    for (size_t i = 0; i + 46 < data.getSize(); ++i)
    {
        const auto signature = juce::ByteOrder::littleEndianInt (bytes + i);
        if (signature == 0x02014b50)
            visit (bytes + i, true, bytes + i + 46, juce::ByteOrder::littleEndianShort (bytes + i + 28));
        else if (signature == 0x04034b50)
            visit (bytes + i, false, bytes + i + 30, juce::ByteOrder::littleEndianShort (bytes + i + 26));
    }
}

juce::MemoryBlock buildArchive (const std::vector<FixtureEntry>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& entry : entries)
        builder.addEntry (new juce::MemoryInputStream (entry.content, false), entry.level, entry.name, juce::Time::getCurrentTime());

    juce::MemoryOutputStream out;
    // A failed write returns an empty block, which writeArchive reports as false.
    if (! builder.writeToStream (out, nullptr))
        return {};
    return out.getMemoryBlock();
}

void replaceInNames (juce::MemoryBlock& data, juce::uint8 from, juce::uint8 to)
{
    forEachHeader (data, [&] (juce::uint8*, bool, juce::uint8* name, int length) {
        for (int k = 0; k < length; ++k)
            if (name[k] == from)
                name[k] = to;
    });
}

void declareSize (juce::MemoryBlock& data, const juce::String& entryName, juce::uint32 size)
{
    forEachHeader (data, [&] (juce::uint8* header, bool central, juce::uint8* name, int length) {
        if (juce::String::fromUTF8 (reinterpret_cast<const char*> (name), length) != entryName)
            return;
        // The uncompressed size field sits at offset 24 of a central header and 22 of a local one.
        // It is written little-endian, so 0x01020304 becomes 04 03 02 01. Both headers of a
        // matching entry get the new size.
        auto* field = header + (central ? 24 : 22);
        for (int b = 0; b < 4; ++b)
            field[b] = (juce::uint8) (size >> (8 * b));
    });
}

void markLinks (juce::MemoryBlock& data)
{
    forEachHeader (data, [&] (juce::uint8* header, bool central, juce::uint8* name, int length) {
        // Only central directory records carry the external attributes, so local headers are left
        // as they are.
        if (! central || ! juce::String::fromUTF8 (reinterpret_cast<const char*> (name), length).startsWith ("link"))
            return;
        const juce::uint32 symlinkAttributes = 0xa1ff0000u; // S_IFLNK | 0777 in the high half
        header[5] = 3;                                      // made by Unix
        for (int b = 0; b < 4; ++b)
            header[38 + b] = (juce::uint8) (symlinkAttributes >> (8 * b));
    });
}

bool writeArchive (const juce::File& file, const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    std::vector<FixtureEntry> fixture;
    for (const auto& [name, content] : entries)
        fixture.push_back (textEntry (name, content));
    auto data = buildArchive (fixture);
    if (data.isEmpty())
        return false;
    markLinks (data);
    return file.replaceWithData (data.getData(), data.getSize());
}
} // namespace quenvar::test
