/*
 * Keeps, under one mutex, a map from reservation id to the folder, volume, bytes granted and bytes
 * written. The move-only Reservation handle holds only an id and a pointer back to the budget. Its
 * grow, noteWritten and release go through the budget's private methods of the same names, and its
 * destructor releases. Every request is checked by fits(): the volume's free space, less what all
 * entries on that volume still have to write, less the request, must stay at or above the reserve.
 */
#include "engine/DiskSpaceBudget.h"

#include <utility>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

//==================================================================================================
// Reservation

DiskSpaceBudget::Reservation::Reservation (DiskSpaceBudget& owner, juce::uint64 idToUse, juce::int64 bytes) noexcept
    : budget (&owner), id (idToUse), granted (bytes)
{
}

// The moved-from handle is left empty, so its destructor gives nothing back.
DiskSpaceBudget::Reservation::Reservation (Reservation&& other) noexcept
    : budget (std::exchange (other.budget, nullptr)),
      id (std::exchange (other.id, 0)),
      granted (std::exchange (other.granted, 0)),
      written (std::exchange (other.written, 0))
{
}

DiskSpaceBudget::Reservation& DiskSpaceBudget::Reservation::operator= (Reservation&& other) noexcept
{
    if (this != &other)
    {
        // The bytes held now are given back before those of the other handle are taken over.
        release();
        budget = std::exchange (other.budget, nullptr);
        id = std::exchange (other.id, 0);
        granted = std::exchange (other.granted, 0);
        written = std::exchange (other.written, 0);
    }
    return *this;
}

DiskSpaceBudget::Reservation::~Reservation()
{
    release();
}

bool DiskSpaceBudget::Reservation::grow (juce::int64 bytes)
{
    // The local total grows only after the budget has agreed, so both stay equal.
    if (budget == nullptr || bytes < 0 || ! budget->grow (id, bytes))
        return false;
    granted += bytes;
    return true;
}

void DiskSpaceBudget::Reservation::noteWritten (juce::int64 bytes)
{
    jassert (bytes >= 0 && written + bytes <= granted);
    // A report is clamped to what is left of the grant: with 100 granted and 80 written, a report
    // of 30 counts as 20.
    bytes = juce::jlimit ((juce::int64) 0, granted - written, bytes);
    if (budget == nullptr || bytes == 0)
        return;
    written += bytes;
    budget->noteWritten (id, bytes);
}

void DiskSpaceBudget::Reservation::release()
{
    if (auto* owner = std::exchange (budget, nullptr))
        owner->release (id);
    // With the budget pointer cleared, a second release() or the destructor does nothing.
    id = 0;
}

//==================================================================================================
// DiskSpaceBudget

DiskSpaceBudget::DiskSpaceBudget() = default;

DiskSpaceBudget::~DiskSpaceBudget()
{
    // Every reservation gives its bytes back to the budget it came from.
    jassert (entries.empty());
}

// A function-local static, built on first use.
DiskSpaceBudget& DiskSpaceBudget::getInstance()
{
    // Lives until the module unloads: a download thread may give its bytes back late.
    static DiskSpaceBudget budget;
    return budget;
}

DiskSpaceBudget::Reservation DiskSpaceBudget::reserve (const juce::File& folder, juce::int64 bytes)
{
    // Negative sizes are refused; 0 is granted whenever the reserve is still kept.
    if (bytes < 0)
        return {};

    // The file system is asked for the volume before the lock is taken.
    const auto volume = volumeOf (folder);
    const std::lock_guard<std::mutex> sl (lock);
    if (! fits (folder, volume, bytes))
        return {};

    const auto id = nextId++;
    entries[id] = { folder, volume, bytes, 0 };
    return Reservation (*this, id, bytes);
}

void DiskSpaceBudget::setReserveBytes (juce::int64 bytes)
{
    const std::lock_guard<std::mutex> sl (lock);
    reserveBytes = juce::jmax ((juce::int64) 0, bytes);
}

juce::int64 DiskSpaceBudget::getReserveBytes() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return reserveBytes;
}

void DiskSpaceBudget::setFreeSpaceSource (FreeSpaceSource source)
{
    const std::lock_guard<std::mutex> sl (lock);
    freeSpace = std::move (source);
}

juce::int64 DiskSpaceBudget::getBytesStillToWrite (const juce::File& folder) const
{
    const auto volume = volumeOf (folder);
    const std::lock_guard<std::mutex> sl (lock);
    return stillToWrite (volume);
}

int DiskSpaceBudget::getNumReservations() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return (int) entries.size();
}

bool DiskSpaceBudget::fits (const juce::File& folder, juce::uint64 volume, juce::int64 bytes) const
{
    // The free space is read under the lock, so two writers can never both be granted the same
    // bytes. Writers report their bytes only after they reached the file: in between, those bytes
    // count twice, which errs on the side of the reserve.
    const auto free = freeSpace != nullptr ? freeSpace (folder) : folder.getBytesFreeOnVolume();
    // With 1000 MiB free, 900 MiB still to write and a request of 50 MiB, 50 MiB would be left,
    // below the 64 MiB reserve, so the request is refused.
    return free - stillToWrite (volume) - bytes >= reserveBytes;
}

juce::int64 DiskSpaceBudget::stillToWrite (juce::uint64 volume) const
{
    juce::int64 total = 0;
    for (const auto& [id, entry] : entries)
        if (entry.volume == volume)
            total += entry.granted - entry.written;
    return total;
}

bool DiskSpaceBudget::grow (juce::uint64 id, juce::int64 bytes)
{
    const std::lock_guard<std::mutex> sl (lock);
    const auto found = entries.find (id);
    // A reservation already released can not grow.
    if (found == entries.end())
        return false;

    if (! fits (found->second.folder, found->second.volume, bytes))
        return false;
    found->second.granted += bytes;
    return true;
}

void DiskSpaceBudget::noteWritten (juce::uint64 id, juce::int64 bytes)
{
    const std::lock_guard<std::mutex> sl (lock);
    if (const auto found = entries.find (id); found != entries.end())
        found->second.written = juce::jmin (found->second.granted, found->second.written + bytes);
}

void DiskSpaceBudget::release (juce::uint64 id)
{
    const std::lock_guard<std::mutex> sl (lock);
    entries.erase (id);
}

juce::uint64 DiskSpaceBudget::volumeOf (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // The folder may not exist yet: its nearest existing ancestor lies on the same volume.
    for (auto f = folder; f != juce::File(); f = f.getParentDirectory())
    {
        struct stat info{};
        // st_dev identifies the device holding the path. Where no ancestor can be read, or off
        // these systems, the volume is 0 and all such entries count together.
        if (::stat (f.getFullPathName().toRawUTF8(), &info) == 0)
            return (juce::uint64) info.st_dev;
        if (f.isRoot())
            break;
    }
#else
    juce::ignoreUnused (folder);
#endif
    return 0;
}
