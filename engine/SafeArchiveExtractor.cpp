#include "engine/SafeArchiveExtractor.h"

#include "engine/DiskSpaceBudget.h"
#include "engine/LocalFiles.h"
#include "engine/TreeFileWriter.h"
#include "engine/ZipArchiveReader.h"

namespace
{
// Links below the destination lead out of it; the destination itself may be one (a data root
// moved to another disk and linked from its old place), and is where the user put it.
bool passesThroughSymlink (const juce::File& target, const juce::File& root)
{
    for (auto f = target; f != root && f.isAChildOf (root); f = f.getParentDirectory())
        if (f.isSymbolicLink())
            return true;
    return false;
}

// Streams one entry into a temporary file beside the target, which then replaces the target
// only when the whole entry was written. Reading stops at the declared size: an entry whose data
// runs on past it fails without having written more than it declared. Each block is handed to
// the file unbuffered and then reported to the space reservation, which holds the declared size.
bool writeEntry (juce::InputStream& in, const juce::File& target, juce::int64 declaredSize,
                 DiskSpaceBudget::Reservation& space)
{
    TreeFileWriter::Replacement replacement (target, TreeFileWriter::Access::usual, 0);
    if (! replacement.open())
        return false;

    auto& out = replacement.getStream();
    constexpr int chunk = 65536;
    juce::HeapBlock<char> buffer (chunk);
    for (auto left = declaredSize; left > 0;)
    {
        const auto n = in.read (buffer, (int) juce::jmin (left, (juce::int64) chunk));
        if (n <= 0)
            return false; // shorter than declared, or damaged
        if (! out.write (buffer, (size_t) n))
            return false;
        space.noteWritten (n);
        left -= n;
    }

    char beyond = 0;
    if (in.read (&beyond, 1) > 0)
        return false; // longer than declared

    return replacement.commit();
}
} // namespace

bool SafeArchiveExtractor::isSafeEntryName (const juce::String& rawName)
{
    const auto name = rawName.replaceCharacter ('\\', '/');
    if (name.isEmpty() || name.startsWithChar ('/'))
        return false;
    if (name.length() >= 2 && juce::CharacterFunctions::isLetter (name[0]) && name[1] == ':')
        return false;

    for (auto c : name)
        if (c < 32 || c == 127)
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
    // Only a regular file (links followed) is opened: opening a FIFO waits for a writer for good,
    // and the archives in the data root are opened at every start.
    if (! isRegularFile (archive))
        return result;

    const ZipArchiveReader reader (archive, maxEntries);
    if (! reader.isOpen())
        return result;

    result.opened = true;
    result.numEntries = reader.getNumDeclaredEntries();

    struct Planned
    {
        const ZipArchiveReader::Entry* entry;
        juce::File target;
    };
    std::vector<Planned> planned;
    juce::int64 bytesNeeded = 0;

    // Every name is checked as bytes before it becomes a path: a name that is not valid UTF-8
    // never reaches a file object.
    for (const auto& entry : reader.getEntries())
    {
        if (! entry.hasValidName || entry.isSymbolicLink || ! isSafeEntryName (entry.name))
        {
            ++result.numRefused;
            continue;
        }

        const auto name = entry.name.replaceCharacter ('\\', '/');
        const auto target = destination.getChildFile (name.trimCharactersAtEnd ("/"));
        if (! target.isAChildOf (destination) || passesThroughSymlink (target, destination)
            || (isProtected && isProtected (target)))
        {
            ++result.numRefused;
            continue;
        }

        planned.push_back ({ &entry, target });
        if (! entry.isFolder())
            bytesNeeded += entry.uncompressedSize;
    }

    if (! destination.createDirectory())
    {
        result.numFailed = (int) planned.size();
        return result;
    }

    // The whole archive fits beside the downloads and other unpacking under way and leaves the
    // reserve, or none of it is written: a partly installed archive would leave the disk full and
    // the rest of it missing. The declared sizes are held until the archive is done, and no entry
    // writes more than its declared size.
    auto space = DiskSpaceBudget::getInstance().reserve (destination, bytesNeeded);
    if (! space)
    {
        result.notEnoughSpace = true;
        return result;
    }

    for (const auto& [entry, target] : planned)
    {
        if (entry->isFolder())
        {
            if (target.createDirectory())
                ++result.numFolders;
            else
                ++result.numFailed;
            continue;
        }

        const auto in = reader.createStream (*entry);
        if (in == nullptr || ! writeEntry (*in, target, entry->uncompressedSize, space))
            ++result.numFailed;
        else
            ++result.numExtracted;
    }

    return result;
}
