/*
 * Builds and reads the scanner's request and reply blocks. A request is two zero-terminated UTF-8
 * strings written with a memory stream; a reply is the XML text of one LIST element of plug-in
 * descriptions. Each decoder checks the block's size first, then its shape, then its content, and
 * gives nothing on any failure, so a caller can tell a bad message from an empty result.
 */
#include "standalone/PluginScanMessages.h"

namespace PluginScanMessages
{
namespace
{
/** The zero-terminated string that starts at offset, read only within the block; nothing when
    no terminator lies inside the block or the bytes are not UTF-8. Moves offset past the zero. */
std::optional<juce::String> readTerminatedString (const juce::MemoryBlock& block, size_t& offset)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = block.getSize();

    // When offset is already at or past the end, the loop never runs and nothing is returned. For
    // "VST3\0/a\0" read from offset 0, end stops at 4, the length is 4 and offset becomes 5.
    for (auto end = offset; end < size; ++end)
    {
        if (bytes[end] != 0)
            continue;

        const auto length = end - offset;
        if (! juce::CharPointer_UTF8::isValidString (bytes + offset, (int) length))
            return std::nullopt;

        juce::String text (juce::CharPointer_UTF8 (bytes + offset), juce::CharPointer_UTF8 (bytes + end));
        offset = end + 1;
        return text;
    }
    return std::nullopt;
}

bool containsControlCharacters (const juce::String& text)
{
    for (auto c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}
} // namespace

juce::MemoryBlock encodeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    juce::MemoryOutputStream out;
    out.writeString (formatName); // UTF-8 and one zero byte
    out.writeString (fileOrIdentifier);
    return out.getMemoryBlock();
}

std::optional<Request> decodeRequest (const juce::MemoryBlock& block, const juce::StringArray& knownFormatNames)
{
    // The size is checked before anything is read, so an oversized block is refused unread.
    if (block.getSize() == 0 || block.getSize() > maxRequestBytes)
        return std::nullopt;

    size_t offset = 0;
    const auto format = readTerminatedString (block, offset);
    if (! format.has_value())
        return std::nullopt;
    const auto file = readTerminatedString (block, offset);
    // Offset must land exactly on the block's end: any byte after the second zero makes the
    // request invalid.
    if (! file.has_value() || offset != block.getSize())
        return std::nullopt;

    if (! knownFormatNames.contains (*format))
        return std::nullopt;

    // Cheap text checks come first; the file system is touched only for a path that passes them.
    if (file->isEmpty() || containsControlCharacters (*file) || ! juce::File::isAbsolutePath (*file))
        return std::nullopt;
    if (! juce::File (*file).exists())
        return std::nullopt;

    return Request { *format, *file };
}

juce::MemoryBlock encodeReply (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement list ("LIST");
    for (auto* description : found)
        if (description != nullptr)
            list.addChildElement (description->createXml().release());

    const auto text = list.toString();
    // No zero byte is appended: decodeReply treats the whole block as the text.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::optional<juce::OwnedArray<juce::PluginDescription>> decodeReply (const juce::MemoryBlock& block,
                                                                      const Request& request)
{
    if (block.getSize() == 0 || block.getSize() > maxReplyBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (block.getData());
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) block.getSize()))
        return std::nullopt;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes, (int) block.getSize()));
    if (xml == nullptr || ! xml->hasTagName ("LIST"))
        return std::nullopt;

    juce::OwnedArray<juce::PluginDescription> result;
    // Children that fail to load are skipped rather than failing the reply, so one bad entry does
    // not lose the others.
    for (auto* child : xml->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        if (! description->loadFromXml (*child))
            continue;

        // A reply speaks only for the file it was asked about.
        if (description->pluginFormatName != request.formatName
            || description->fileOrIdentifier != request.fileOrIdentifier)
            continue;

        result.add (description.release());
    }
    // An empty LIST, or one whose entries were all skipped, gives an empty array, not nothing.
    return std::optional<juce::OwnedArray<juce::PluginDescription>> (std::move (result));
}
} // namespace PluginScanMessages
