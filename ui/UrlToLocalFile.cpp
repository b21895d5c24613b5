#include "ui/UrlToLocalFile.h"

#include "engine/MySharedData.h"
#include "engine/SharedConstants.h"
#include "presets/PresetFiles.h"

namespace
{
/** dir / name without any path interpretation (a name starting with "~" stays a name). The name
    must already be one safe component. */
juce::File childOf (const juce::File& dir, const juce::String& name)
{
    return name.isEmpty() ? dir : juce::File (dir.getFullPathName() + juce::File::getSeparatorString() + name);
}

juce::File below (juce::File dir, const juce::StringArray& names)
{
    for (const auto& name : names)
        dir = childOf (dir, name);
    return dir;
}

/** "+" becomes a space and "%xx" its byte. Text whose bytes would not form UTF-8 stays as it was
    (still a stable name). */
juce::String decodeSegment (const juce::String& raw)
{
    const auto text = raw.replaceCharacter ('+', ' ');
    if (! text.containsChar ('%'))
        return text;

    juce::MemoryBlock bytes;
    const auto* utf8 = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    for (size_t i = 0; i < size; ++i)
    {
        const bool escape = utf8[i] == '%' && i + 2 < size;
        const auto high = escape ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) utf8[i + 1]) : -1;
        const auto low = escape ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) utf8[i + 2]) : -1;
        if (high >= 0 && low >= 0)
        {
            const auto byte = (char) ((high << 4) + low);
            bytes.append (&byte, 1);
            i += 2;
        }
        else
        {
            bytes.append (utf8 + i, 1);
        }
    }

    const auto* data = static_cast<const char*> (bytes.getData());
    if (bytes.getSize() == 0 || ! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
        return text;
    return juce::String::fromUTF8 (data, (int) bytes.getSize());
}

bool isPreview (const juce::String& fileName)
{
    // Underscores have become spaces by now, so the preview suffix shows in either form.
    return fileName.endsWithIgnoreCase ("_p.mp3") || fileName.endsWithIgnoreCase (" p.mp3");
}
} // namespace

juce::StringArray urlPathComponents (const juce::URL& url)
{
    juce::StringArray names;

    // Each raw segment is decoded on its own: on the platform this mapping was designed for the
    // real separators have already become backslashes when decoding runs, so "/5462/" can only
    // match slashes that decoding produced, and a decoded "/" or "\" separates names.
    for (const auto& segment : juce::StringArray::fromTokens (url.getSubPath (false), "/", ""))
    {
        const auto decoded = decodeSegment (segment)
                                 .replace ("_", " ")
                                 .replace ("+", " ")
                                 .replace ("/5462/", "/1/");

        for (const auto& piece : juce::StringArray::fromTokens (decoded, "/\\", ""))
        {
            const auto name = safePathComponent (piece);
            if (name.isNotEmpty())
                names.add (name);
        }
    }
    return names;
}

juce::File urlToLocalFile (const juce::URL& url, DownloadRoots roots)
{
    const auto shared = findSharedData(); // never built here (see API_Adaptor::getBaseAddress)
    const auto base = shared != nullptr ? shared->getServiceSetting (MySharedData::webServiceBaseAddressKey) : juce::String();

    if (base.isNotEmpty() && url.toString (false) == base + "presets/download_preset/")
    {
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();
        const auto value = [&] (const char* key) { const auto i = names.indexOf (key); return i >= 0 ? values[i] : juce::String(); };

        // A name with no safe component left maps to no file: "" would make ".fx", or put the
        // preset straight into the "Presets" folder.
        const auto product = safePathComponent (value ("product_name"));
        const auto preset = safePathComponent (value ("preset_name"));
        if (product.isEmpty() || preset.isEmpty())
            return {};
        return childOf (childOf (userPresetsFolder(), product), preset + ".fx");
    }

    const auto names = urlPathComponents (url);
    auto file = below (userDownloadsFolder(), names);

    if (roots == DownloadRoots::userThenMachine && ! file.existsAsFile())
        file = below (machineDownloadsFolder(), names);

    if (isPreview (file.getFileName()))
    {
        const auto stem = file.getFileNameWithoutExtension().dropLastCharacters (2);
        for (const auto& extension : audioFileExtensions)
        {
            const auto sibling = childOf (file.getParentDirectory(), stem + extension);
            if (sibling.existsAsFile())
                return sibling;
        }
    }
    return file;
}
