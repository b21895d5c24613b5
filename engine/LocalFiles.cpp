#include "engine/LocalFiles.h"

#include "engine/SharedConstants.h"

#include <climits>
#include <deque>
#include <set>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
/** The path with every link and "." or ".." resolved; empty when it does not exist. */
juce::String realPathOf (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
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
        if (rootPath.isNotEmpty() && (path == rootPath || path.startsWith (rootPath + "/")))
            return true;
    }
    return false;
}

void forEachFileBelow (const juce::File& folder, const juce::String& wildcard,
                       const std::function<bool (const juce::File&)>& visit)
{
    auto patterns = juce::StringArray::fromTokens (wildcard, ";,", "\"'");
    patterns.trim();
    patterns.removeEmptyStrings();
    const auto matches = [&patterns] (const juce::String& name) {
        for (const auto& pattern : patterns)
            if (name.matchesWildcard (pattern, ! juce::File::areFileNamesCaseSensitive()))
                return true;
        return false;
    };

    // Breadth first: a folder reached both directly and through a link further down is entered
    // at its direct path.
    std::set<juce::String> entered;
    std::deque<juce::File> pending { folder };
    while (! pending.empty())
    {
        const auto dir = pending.front();
        pending.pop_front();

        const auto real = realPathOf (dir);
        if (real.isEmpty() || ! entered.insert (real).second)
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            if (entry.isDirectory())
                pending.push_back (file);
            else if (matches (file.getFileName()) && ! visit (file))
                return;
        }
    }
}
