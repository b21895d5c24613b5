#include "engine/UpdateInstallers.h"

#include "engine/SharedConstants.h"

#include <sys/stat.h>

namespace
{
/** The kind of the path itself, no link followed; 0 when it does not exist. */
mode_t kindWithoutFollowing (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}
} // namespace

bool UpdateInstallers::isInstallerName (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (".pkg") || fileName.endsWithIgnoreCase (".exe");
}

bool UpdateInstallers::isUpdatesFolderReal()
{
    return kindWithoutFollowing (updatesFolder()) == S_IFDIR;
}

bool UpdateInstallers::mayDelete (const juce::File& file)
{
    const auto updates = updatesFolder();
    if (! file.isAChildOf (updates) || ! isInstallerName (file.getFileName()) || kindWithoutFollowing (file) != S_IFREG)
        return false;

    // Checked from the file up, "Updates" included: a link anywhere on the way leads out.
    for (auto folder = file.getParentDirectory();; folder = folder.getParentDirectory())
    {
        if (kindWithoutFollowing (folder) != S_IFDIR)
            return false;
        if (folder == updates)
            return true;
    }
}

bool UpdateInstallers::deleteIfAllowed (const juce::File& file)
{
    return mayDelete (file) && file.deleteFile();
}
