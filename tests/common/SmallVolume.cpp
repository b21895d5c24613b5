/*
 * Gives a test a small volume that runs out of space. It first tries to mount a tmpfs of the given
 * size on the folder. If that fails, it points the DiskSpaceBudget singleton's free-space source
 * at a function that reads the folder's free space as the size less the files below it. The
 * constructor saves the budget's reserve and then sets it; the destructor restores the reserve and
 * unmounts or clears the source. fillLeaving and forEachFullDisk bring the mounted volume down to
 * a chosen amount of free space around each check.
 */
#include "tests/common/SmallVolume.h"

#include "engine/DiskSpaceBudget.h"
#include "engine/TreeFileWriter.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace quenvar::test
{
namespace
{
// Sums the sizes of all files at any depth below the folder, ignoring folders; this is the used
// space when no volume is mounted.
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
    // mode=0700 keeps the mount point private to the owner.
    const auto options = "size=" + juce::String (size) + ",mode=0700";
    // Succeeds only where the process may mount; on any failure the budget's free-space source is
    // used instead.
    mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       options.toRawUTF8())
              == 0;

    auto& budget = DiskSpaceBudget::getInstance();
    budget.setReserveBytes (reserveBytes);
    if (! mounted)
    {
        const auto root = folder;
        const auto capacity = size;
        // The lambda copies the folder and size, so it does not refer to this object; files
        // outside the folder still get the real volume's free space.
        budget.setFreeSpaceSource ([root, capacity] (const juce::File& f) {
            return f == root || f.isAChildOf (root) ? capacity - bytesBelow (root) : f.getBytesFreeOnVolume();
        });
    }
}

SmallVolume::~SmallVolume()
{
    auto& budget = DiskSpaceBudget::getInstance();
    // Sets the reserve back, whether or not the volume was mounted.
    budget.setReserveBytes (previousReserve);
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    else
        budget.setFreeSpaceSource ({});
}

juce::File SmallVolume::fillLeaving (juce::int64 roomBytes) const
{
    struct statvfs info = {};
    // Filling needs a real volume and a known block size; the unmounted case always returns an
    // invalid file.
    if (! mounted || ::statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0 || info.f_frsize == 0)
        return {};
    const auto block = (juce::int64) info.f_frsize;
    // Rounds up to whole blocks; for example, 1000 bytes with 4096-byte blocks leaves 4096 bytes,
    // 0 stays 0, and 4097 becomes 8192.
    const auto room = (roomBytes + block - 1) / block * block;

    const auto filler = folder.getChildFile ("filler");
    // An earlier filler is removed first, so its blocks count as free in the size worked out next.
    filler.deleteFile();
    const auto fillerBytes = getFreeBytes() - room;
    if (fillerBytes < 0)
        return {};
    {
        juce::FileOutputStream out (filler, 1 << 16);
        if (! out.openedOk() || ! out.writeRepeatedByte (0x5a, (size_t) fillerBytes))
            return {};
        out.flush();
        if (out.getStatus().failed())
            return {};
    }
    // Valid only when the filler has exactly the planned size and exactly the rounded room is left
    // free.
    return filler.getSize() == fillerBytes && getFreeBytes() == room ? filler : juce::File();
}

void SmallVolume::forEachFullDisk (const juce::File& target, juce::int64 bytes,
                                   const std::function<void (const std::string& what)>& check) const
{
    if (! mounted)
    {
        TreeFileWriter::setFailureHookForTesting ([target] (const juce::File& f) { return f == target; });
        check ("a write that fails (the volume is not mounted)");
        TreeFileWriter::setFailureHookForTesting ({});
        return;
    }

    // Two rounds: no room at all, then room for half the write; for example, with 10000 bytes and
    // 4096-byte blocks, the room is 0 and then 8192.
    for (const auto room : { (juce::int64) 0, bytes / 2 })
    {
        const auto filler = fillLeaving (room);
        ASSERT_TRUE (filler.existsAsFile()) << "the volume could not be filled";
        ASSERT_LT (getFreeBytes(), bytes) << "the room is no less than the write";
        check ("room for " + std::to_string (getFreeBytes()) + " of about " + std::to_string (bytes) + " bytes");
        ASSERT_TRUE (filler.deleteFile());
    }
}

juce::int64 SmallVolume::getFreeBytes() const
{
    // Mounted, this reads the real volume; otherwise it uses the same size-minus-files formula as
    // the budget's free-space source.
    return mounted ? folder.getBytesFreeOnVolume() : size - bytesBelow (folder);
}
} // namespace quenvar::test
