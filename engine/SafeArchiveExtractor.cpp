#include "engine/SafeArchiveExtractor.h"


namespace
{
bool passesThroughSymlink (const juce::File& target, const juce::File& root)
{
    for (auto f = target; f != root && f.isAChildOf (root); f = f.getParentDirectory())
        if (f.isSymbolicLink())
            return true;
    return root.isSymbolicLink();
}

// Streams one entry into a temporary file beside the target, which then replaces the target
// only when the whole entry was written.
bool writeEntry (juce::InputStream& in, const juce::File& target, juce::int64 expectedSize)
{
    if (! target.getParentDirectory().createDirectory() || target.isDirectory())
        return false;

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        const auto written = out.writeFromInputStream (in, -1);
        out.flush();
        if (written != expectedSize || out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace

bool SafeArchiveExtractor::isSafeEntryName (const juce::String& rawName)
{
    const auto name = rawName.replaceCharacter ('\\', '/');
    if (name.isEmpty() || name.startsWithChar ('/') || name.containsChar (0))
        return false;
    if (name.length() >= 2 && juce::CharacterFunctions::isLetter (name[0]) && name[1] == ':')
        return false;

    for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
        if (part == ".." || part == ".")
            return false;

    return true;
}

SafeArchiveExtractor::Result SafeArchiveExtractor::extract (const juce::File& archive, const juce::File& destination,
                                                            const std::function<bool (const juce::File&)>& isProtected)
{
    Result result;
    if (! archive.existsAsFile())
        return result;

    juce::ZipFile zip (archive);
    const auto numEntries = juce::jmin (zip.getNumEntries(), maxEntries);
    if (zip.getNumEntries() <= 0)
        return result;

    result.opened = true;
    if (! destination.createDirectory())
        return result;

    for (int i = 0; i < numEntries; ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr)
            continue;

        const auto name = entry->filename.replaceCharacter ('\\', '/');
        const auto isFolder = name.endsWithChar ('/');

        if (entry->isSymbolicLink || ! isSafeEntryName (name))
        {
            ++result.numRefused;
            continue;
        }

        const auto target = destination.getChildFile (name.trimCharactersAtEnd ("/"));
        if (! target.isAChildOf (destination) || passesThroughSymlink (target, destination)
            || (isProtected && isProtected (target)))
        {
            ++result.numRefused;
            continue;
        }

        if (isFolder)
        {
            if (! target.createDirectory())
                ++result.numFailed;
            continue;
        }

        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        if (in == nullptr || ! writeEntry (*in, target, entry->uncompressedSize))
            ++result.numFailed;
        else
            ++result.numExtracted;
    }

    return result;
}
