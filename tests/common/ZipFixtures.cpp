#include "tests/common/ZipFixtures.h"

namespace quenvar::test
{
bool writeArchive (const juce::File& file, const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true),
                          0, name, juce::Time::getCurrentTime());

    juce::MemoryOutputStream out;
    if (! builder.writeToStream (out, nullptr))
        return false;

    juce::MemoryBlock data (out.getData(), out.getDataSize());
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    for (size_t i = 0; i + 46 < data.getSize(); ++i)
    {
        if (juce::ByteOrder::littleEndianInt (bytes + i) != 0x02014b50)
            continue;
        const auto nameLength = juce::ByteOrder::littleEndianShort (bytes + i + 28);
        const juce::String name = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + i + 46), nameLength);
        if (name.startsWith ("link"))
        {
            const juce::uint32 symlinkAttributes = 0xa1ff0000u; // S_IFLNK | 0777 in the high half
            bytes[i + 5] = 3;                                   // made by Unix
            for (int b = 0; b < 4; ++b)
                bytes[i + 38 + (size_t) b] = (juce::uint8) (symlinkAttributes >> (8 * b));
        }
    }
    return file.replaceWithData (data.getData(), data.getSize());
}
} // namespace quenvar::test
