/*
 * Resolves paths with realpath and stat to tell regular files and data-root members apart, and
 * lists folders while leaving out the writer's temporary files. The recursive walk keeps two
 * stacks of folders still to enter, one for folders reached through a link and one for the rest,
 * plus a set of resolved paths so that each real folder is entered once.
 */
#include "engine/LocalFiles.h"

#include "engine/SharedConstants.h"
#include "engine/TreeFileWriter.h"

#include <climits>
#include <set>
#include <vector>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
/** The path with every link and "." or ".." resolved; empty when it does not exist. */
juce::String realPathOf (const juce::File& file)
{
    // realpath writes at most PATH_MAX bytes into this buffer; a missing path or a broken link
    // makes it fail, which yields an empty string.
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    // stat follows links, so a dangling link fails here; the default-constructed File is rejected
    // before any system call.
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool liesInsideDataRoots (const juce::File& file)
{
    const auto path = realPathOf (file);
    if (path.isEmpty())
        return false;

    for (const auto& root : { userDataRoot(), machineDataRoot() })
    {
        const auto rootPath = realPathOf (root);
        // The added slash keeps a sibling such as "/data/user2" from counting as inside the root
        // "/data/user".
        if (rootPath.isNotEmpty() && (path == rootPath || path.startsWith (rootPath + "/")))
            return true;
    }
    return false;
}

void forEachFileBelow (const juce::File& folder, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit)
{
    // Quotes group a token, so a pattern holding a separator stays whole; surrounding blanks and
    // empty patterns are dropped.
    auto patterns = juce::StringArray::fromTokens (wildcard, ";,", "\"'");
    patterns.trim();
    patterns.removeEmptyStrings();
    const auto matches = [&patterns] (const juce::String& name) {
        for (const auto& pattern : patterns)
            if (name.matchesWildcard (pattern, ! juce::File::areFileNamesCaseSensitive()))
                return true;
        return false;
    };

    // Folders reached through a link wait until every folder reached without one is done, so a
    // folder that has a plain path is entered (and its files reported) under that path.
    std::set<juce::String> entered;
    std::vector<juce::File> plain { folder }, linked;
    while (! plain.empty() || ! linked.empty())
    {
        // Plain folders are taken first, the last one pushed first, so the walk goes depth-first
        // and linked folders start only once no plain one is left.
        auto& from = plain.empty() ? linked : plain;
        const auto dir = from.back();
        from.pop_back();

        const auto real = realPathOf (dir);
        // A folder whose real path was already entered is skipped, which ends link cycles and
        // repeats.
        if (real.isEmpty() || ! entered.insert (real).second)
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            if (TreeFileWriter::isTemporaryFile (file))
                continue;
            if (entry.isDirectory())
                (file.isSymbolicLink() ? linked : plain).push_back (file);
            else if (matches (file.getFileName()) && ! visit (file))
                return;
        }
    }
}

juce::Array<juce::File> listFolder (const juce::File& folder, int whatToLookFor, const juce::String& wildcard)
{
    juce::Array<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, wildcard, whatToLookFor))
        if (! TreeFileWriter::isTemporaryFile (entry.getFile()))
            found.add (entry.getFile());
    return found;
}
