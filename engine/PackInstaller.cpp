#include "engine/PackInstaller.h"

#include "engine/LocalFiles.h"
#include "engine/MySharedData.h"
#include "engine/SafeValueTreeReader.h"
#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"
#include "engine/ZipArchiveReader.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace
{
/** Size and modification time (ms) of a file as it was when a pack wrote it. */
struct Stamp
{
    juce::int64 size = -1;
    juce::int64 modified = -1;

    bool operator== (const Stamp& other) const noexcept { return size == other.size && modified == other.modified; }
};

/** The stamp of a regular file (no link followed); none for anything else or nothing. */
std::optional<Stamp> stampOf (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    return Stamp { (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000 };
}

bool existsWithoutFollowing (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

bool isRealFolder (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

using Record = std::map<juce::String, Stamp>;

constexpr const char* recordType = "PackFiles";
constexpr const char* fileType = "file";
constexpr const char* pathKey = "path";
constexpr const char* sizeKey = "size";
constexpr const char* modifiedKey = "modified";

Record readRecord()
{
    Record record;
    for (const auto& child : SafeValueTreeReader::readFromFile (PackInstaller::recordFile()))
        if (child.hasType (fileType))
            record[child.getProperty (pathKey).toString()] = { (juce::int64) child.getProperty (sizeKey), (juce::int64) child.getProperty (modifiedKey) };
    return record;
}

/** Adds what this install wrote to the record on disk (read again, so that another process's
    additions stay) and drops entries whose file has gone. */
void addToRecord (const Record& written)
{
    auto record = readRecord();
    for (const auto& [path, stamp] : written)
        record[path] = stamp;

    const auto root = userDataRoot();
    juce::ValueTree tree (recordType);
    for (const auto& [path, stamp] : record)
        if (path.isNotEmpty() && existsWithoutFollowing (root.getChildFile (path)))
            tree.appendChild (juce::ValueTree (fileType)
                                  .setProperty (pathKey, path, nullptr)
                                  .setProperty (sizeKey, stamp.size, nullptr)
                                  .setProperty (modifiedKey, stamp.modified, nullptr),
                              nullptr);
    TreeFileWriter::writeTree (PackInstaller::recordFile(), tree);
}

/** The targets of the archive's file entries (paths relative to the root), as the extractor
    places them: the extractor asks about folders and files alike, and a name that is a file in
    one entry counts as a file. */
std::set<juce::String> fileTargetsOf (const juce::File& archive, const juce::File& root)
{
    std::set<juce::String> files;
    if (! isRegularFile (archive)) // a FIFO would hold the reader for good
        return files;

    const ZipArchiveReader reader (archive, SafeArchiveExtractor::maxEntries);
    for (const auto& entry : reader.getEntries())
        if (entry.hasValidName && ! entry.isFolder())
            files.insert (root.getChildFile (entry.name.replaceCharacter ('\\', '/')).getRelativePathFrom (root));
    return files;
}

/** Decides, entry by entry, what the extraction may write, and notes the state of every file it
    lets be written, so that afterwards the files written are told from those left as they were. */
class PackPolicy
{
public:
    PackPolicy (const juce::File& archive, const juce::File& rootToUse)
        : root (rootToUse), record (readRecord()), fileTargets (fileTargetsOf (archive, rootToUse))
    {
    }

    /** True when the entry's target may not be written (the extractor's protection). */
    bool isProtected (const juce::File& target)
    {
        const auto path = target.getRelativePathFrom (root);
        const auto isFolder = fileTargets.count (path) == 0;
        if (MySharedData::isProtectedFromArchives (target) || ! PackInstaller::isPackPlace (path, isFolder))
            return skip (path, outcome.numOutside);

        // Presets are found by name across their module's folders: a copy of the pack's would
        // be loaded in place of a preset of that name that no pack installed.
        if (! isFolder && standsInForAnotherPreset (path, target))
            return skip (path, outcome.numKept);

        // Nothing there, a folder entry, or a folder in the way of a file (whose write then
        // fails, never replacing the folder): let through.
        if (isFolder || ! existsWithoutFollowing (target) || isRealFolder (target))
        {
            if (! isFolder)
                planned[path] = std::nullopt;
            return false;
        }

        // A file is there already: replaced only when a pack wrote it and it is unchanged.
        const auto recorded = record.find (path);
        const auto now = stampOf (target);
        if (recorded != record.end() && now.has_value() && *now == recorded->second)
        {
            planned[path] = now;
            return false;
        }
        return skip (path, outcome.numKept);
    }

    /** The files written: planned ones that now hold something new. */
    [[nodiscard]] Record written() const
    {
        Record result;
        for (const auto& [path, before] : planned)
            if (const auto now = stampOf (root.getChildFile (path)); now.has_value() && (! before.has_value() || ! (*now == *before)))
                result[path] = *now;
        return result;
    }

    const juce::File root;
    PackInstaller::Outcome outcome;

private:
    /** True when the target is a preset and a file of its name (compared as the preset search
        compares names) lies elsewhere in its module's folder, other than one a pack installed
        and nobody changed since. */
    bool standsInForAnotherPreset (const juce::String& path, const juce::File& target)
    {
        const auto parts = juce::StringArray::fromTokens (path, "/", {});
        if (parts.size() < 4 || parts[0] != "Presets" || ! target.hasFileExtension (".fx"))
            return false;

        const auto& presets = presetsOfModule (parts[1]);
        const auto copies = presets.equal_range (target.getFileName().toLowerCase());
        for (auto copy = copies.first; copy != copies.second; ++copy)
            if (copy->second != path && ! isUnchangedPackFile (copy->second))
                return true;
        return false;
    }

    /** The files below a module's presets folder, by lower-case file name, as paths relative to
        the root; listed once per install, before anything is written. */
    const std::multimap<juce::String, juce::String>& presetsOfModule (const juce::String& module)
    {
        const auto found = presetsByModule.find (module);
        if (found != presetsByModule.end())
            return found->second;

        auto& files = presetsByModule[module];
        const auto folder = root.getChildFile ("Presets").getChildFile (module);
        if (folder.isDirectory())
            forEachFileBelow (folder, "*", [&] (const juce::File& file) {
                files.emplace (file.getFileName().toLowerCase(), file.getRelativePathFrom (root));
                return true;
            });
        return files;
    }

    bool isUnchangedPackFile (const juce::String& path) const
    {
        const auto recorded = record.find (path);
        const auto now = stampOf (root.getChildFile (path));
        return recorded != record.end() && now.has_value() && *now == recorded->second;
    }

    bool skip (const juce::String& path, int& count)
    {
        ++count;
        if (outcome.skippedNames.size() < PackInstaller::maxSkippedNames)
            outcome.skippedNames.add (path);
        return true;
    }

    const Record record;
    const std::set<juce::String> fileTargets;
    std::map<juce::String, std::optional<Stamp>> planned;
    std::map<juce::String, std::multimap<juce::String, juce::String>> presetsByModule;
};

std::mutex installMutex;
} // namespace

juce::File PackInstaller::recordFile()
{
    return libraryFolder().getChildFile ("Installed Pack Files");
}

bool PackInstaller::isPackPlace (const juce::String& relativePath, bool isFolder)
{
    const auto parts = juce::StringArray::fromTokens (relativePath, "/", {});
    if (parts.isEmpty() || parts.contains ("..") || parts.contains ("."))
        return false;

    if (parts[0] == "Presets")
    {
        // "Presets" and a module's folder may be made; files go only into a pack's folder.
        if (isFolder && parts.size() <= 2)
            return true;
        const auto packFolderAndMore = isFolder ? parts.size() >= 3 : parts.size() >= 4;
        return packFolderAndMore && ! parts[2].equalsIgnoreCase ("User");
    }

    if (parts[0] == "Downloads")
    {
        if (isFolder)
            return true;
        const auto extension = juce::File::createFileWithoutCheckingPath ("/" + parts[parts.size() - 1]).getFileExtension().toLowerCase();
        return parts.size() >= 2 && (audioFileExtensions.contains (extension) || imageFileExtensions.contains (extension));
    }

    return false;
}

PackInstaller::Outcome PackInstaller::install (const juce::File& archive)
{
    const std::lock_guard<std::mutex> lock (installMutex);
    PackPolicy policy (archive, userDataRoot());
    policy.outcome.archive = SafeArchiveExtractor::extract (archive, policy.root,
                                                            [&policy] (const juce::File& target) { return policy.isProtected (target); });
    if (const auto written = policy.written(); ! written.empty())
        addToRecord (written);
    return policy.outcome;
}

juce::String PackInstaller::describeSkipped (const Outcome& outcome)
{
    const auto skipped = outcome.numSkipped();
    if (skipped <= 0)
        return {};

    // File names only, printable and short: the notice is one line. Unsafe entries the
    // extractor refused before asking are counted, not named.
    constexpr int namesShown = 2, longestName = 32;
    juce::StringArray names;
    for (const auto& path : outcome.skippedNames)
    {
        if (names.size() == namesShown)
            break;
        juce::String shown;
        for (auto c : path.fromLastOccurrenceOf ("/", false, false))
            if (c >= 32 && c != 127 && shown.length() < longestName)
                shown += juce::String::charToString (c);
        if (shown.isNotEmpty())
            names.add (shown);
    }

    auto text = "skipped " + juce::String (skipped);
    if (! names.isEmpty())
        text << ": " << names.joinIntoString (", ");
    if (const auto more = skipped - names.size(); ! names.isEmpty() && more > 0)
        text << " and " << more << " more";
    return text;
}

juce::String PackInstaller::describeInstall (const Outcome& outcome)
{
    const auto& result = outcome.archive;
    const auto installed = result.opened && ! result.notEnoughSpace && result.numFailed == 0
                           && result.numExtracted + result.numFolders + outcome.numKept > 0;
    juce::String text (installed ? "New Presets Installed" : "Install Failed");
    if (const auto skipped = describeSkipped (outcome); skipped.isNotEmpty())
        text << " - " << skipped;
    return text;
}
