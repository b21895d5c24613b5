#pragma once

#include <JuceHeader.h>

#include <functional>
#include <map>
#include <mutex>

/** The bytes that this process's downloads and unpacking have yet to write, per volume, and
    the free space they must leave there (the reserve).

    A writer asks for its bytes before it writes them and gets a Reservation: it is granted
    only when the volume's free space, less every byte still to be written under the other
    reservations on that volume, less the bytes asked for, keeps at least the reserve. So
    writers running at once can never take a volume below the reserve together, although each
    alone would fit. A writer reports the bytes that have reached the file as it goes; they then
    count in the volume's free space instead. Whatever a reservation did not use is given back
    when it goes.

    Every method may be called from any thread except the audio thread (they take a lock and
    ask the file system). */
class DiskSpaceBudget
{
public:
    /** The free space of the volume that holds a folder, in bytes. */
    using FreeSpaceSource = std::function<juce::int64 (const juce::File& folder)>;

    /** The reserve unless set otherwise: 64 MiB. */
    static constexpr juce::int64 standardReserveBytes = (juce::int64) 64 * 1024 * 1024;

    /** Bytes granted to one writer; empty when refused. Move-only; gives back what it holds when
        it goes. One thread uses it at a time. */
    class Reservation
    {
    public:
        Reservation() = default;
        Reservation (Reservation&& other) noexcept;
        Reservation& operator= (Reservation&& other) noexcept;
        ~Reservation();

        /** True when the bytes were granted. */
        [[nodiscard]] bool isGranted() const noexcept { return budget != nullptr; }
        explicit operator bool() const noexcept { return isGranted(); }

        /** Asks for more bytes (a writer that learns its length as it goes). False, and nothing
            more granted, when they would take the volume below the reserve or when this
            reservation is empty. */
        [[nodiscard]] bool grow (juce::int64 bytes);

        /** Reports bytes that have reached the file: they no longer count as still to be written.
            Never more than was granted in all; a writer that wrote more has to grow first. */
        void noteWritten (juce::int64 bytes);

        /** Bytes granted in all, and bytes reported written. */
        [[nodiscard]] juce::int64 getGrantedBytes() const noexcept { return granted; }
        [[nodiscard]] juce::int64 getWrittenBytes() const noexcept { return written; }

        /** Gives back what is still held; the reservation is empty afterwards. */
        void release();

    private:
        friend class DiskSpaceBudget;
        Reservation (DiskSpaceBudget& owner, juce::uint64 id, juce::int64 bytes) noexcept;

        DiskSpaceBudget* budget = nullptr;
        juce::uint64 id = 0;
        juce::int64 granted = 0, written = 0;

        JUCE_DECLARE_NON_COPYABLE (Reservation)
    };

    /** A budget of the volumes' own free space and the standard reserve. */
    DiskSpaceBudget();
    ~DiskSpaceBudget();

    /** The budget that every download and unpacking of this process shares. */
    static DiskSpaceBudget& getInstance();

    /** Asks for bytes to be written below a folder (0 to begin a write of unknown length). */
    [[nodiscard]] Reservation reserve (const juce::File& folder, juce::int64 bytes);

    /** The free space that reservations must leave, in bytes; applies to later requests. */
    void setReserveBytes (juce::int64 bytes);
    [[nodiscard]] juce::int64 getReserveBytes() const;

    /** Where free space is read from; empty restores the volumes' own. Tests use it to stand in
        for a small volume. */
    void setFreeSpaceSource (FreeSpaceSource source);

    /** The bytes that the reservations on the folder's volume have still to write. */
    [[nodiscard]] juce::int64 getBytesStillToWrite (const juce::File& folder) const;

    /** The number of reservations held. */
    [[nodiscard]] int getNumReservations() const;

private:
    struct Entry
    {
        juce::File folder; ///< where the writer writes: free space is asked there
        juce::uint64 volume = 0;
        juce::int64 granted = 0, written = 0;
    };

    /** True when bytes more fit on the volume beside what is still to be written there; the
        lock must be held. */
    bool fits (const juce::File& folder, juce::uint64 volume, juce::int64 bytes) const;
    juce::int64 stillToWrite (juce::uint64 volume) const;
    bool grow (juce::uint64 id, juce::int64 bytes);
    void noteWritten (juce::uint64 id, juce::int64 bytes);
    void release (juce::uint64 id);

    /** A number that tells volumes apart (0 where the system does not say). */
    static juce::uint64 volumeOf (const juce::File& folder);

    mutable std::mutex lock;
    std::map<juce::uint64, Entry> entries;
    juce::uint64 nextId = 1;
    juce::int64 reserveBytes = standardReserveBytes;
    FreeSpaceSource freeSpace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DiskSpaceBudget)
};
