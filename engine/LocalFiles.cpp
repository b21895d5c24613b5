#include "engine/LocalFiles.h"

#include "engine/SharedConstants.h"

#include <climits>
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
        if (rootPath.isNotEmpty() && juce::File (path).isAChildOf (juce::File (rootPath)))
            return true;
    }
    return false;
}
