#pragma once

#include <JuceHeader.h>

#include <functional>
#include <string>

namespace quenvar::test
{
/** A small volume for tests of a full disk, on an empty folder: a tmpfs file system of the given
    size mounted there where the process may mount (as root may), otherwise a stand-in through
    the process's disk space budget, which then reads the folder's free space as the size less the
    bytes of the files below it. While it lives, the budget keeps the given reserve. Unmounted,
    and the budget's source and reserve restored, when it goes. */
class SmallVolume
{
public:
    SmallVolume (const juce::File& emptyFolder, juce::int64 sizeBytes, juce::int64 reserveBytes);
    ~SmallVolume();

    /** True when a real file system is mounted, false for the stand-in. */
    [[nodiscard]] bool isMounted() const noexcept { return mounted; }

    /** The free space of the volume now, as the budget reads it. */
    [[nodiscard]] juce::int64 getFreeBytes() const;

    [[nodiscard]] const juce::File& getFolder() const noexcept { return folder; }

    /** On a mounted volume, writes a file of another program ("filler" in the folder) that takes
        all the free space but `roomBytes` (rounded up to whole blocks of the volume); returns it,
        or an invalid file when the volume is the stand-in or could not be filled so. */
    [[nodiscard]] juce::File fillLeaving (juce::int64 roomBytes) const;

    /** Runs `check` once for each way a write of about `bytes` to `target` meets a full disk,
        and tells it which: on a mounted volume with no room left and with room for half of it
        (then the filler goes again); on the stand-in, once while TreeFileWriter's failure hook
        fails every write to `target`. */
    void forEachFullDisk (const juce::File& target, juce::int64 bytes, const std::function<void (const std::string& what)>& check) const;

private:
    const juce::File folder;
    const juce::int64 size;
    const juce::int64 previousReserve;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (SmallVolume)
};
} // namespace quenvar::test
