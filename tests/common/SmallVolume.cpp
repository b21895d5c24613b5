#include "tests/common/SmallVolume.h"

#include "engine/DiskSpaceBudget.h"

#include <sys/mount.h>

namespace quenvar::test
{
namespace
{
juce::int64 bytesBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}
} // namespace

SmallVolume::SmallVolume (const juce::File& emptyFolder, juce::int64 sizeBytes, juce::int64 reserveBytes)
    : folder (emptyFolder), size (sizeBytes), previousReserve (DiskSpaceBudget::getInstance().getReserveBytes())
{
    folder.createDirectory();
    const auto options = "size=" + juce::String (size) + ",mode=0700";
    mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       options.toRawUTF8())
              == 0;

    auto& budget = DiskSpaceBudget::getInstance();
    budget.setReserveBytes (reserveBytes);
    if (! mounted)
    {
        const auto root = folder;
        const auto capacity = size;
        budget.setFreeSpaceSource ([root, capacity] (const juce::File& f) {
            return f == root || f.isAChildOf (root) ? capacity - bytesBelow (root) : f.getBytesFreeOnVolume();
        });
    }
}

SmallVolume::~SmallVolume()
{
    auto& budget = DiskSpaceBudget::getInstance();
    budget.setReserveBytes (previousReserve);
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    else
        budget.setFreeSpaceSource ({});
}

juce::int64 SmallVolume::getFreeBytes() const
{
    return mounted ? folder.getBytesFreeOnVolume() : size - bytesBelow (folder);
}
} // namespace quenvar::test
