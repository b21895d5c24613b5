#pragma once

#include <JuceHeader.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The most recent short MIDI messages that the master modules received, for the MIDI monitor
    and for learning from the last note or controller.

    Every slot is one atomic word that holds a whole message (up to three bytes), so a reader can
    never see a half-written message, and a writer never allocates, locks or waits. Writers (the
    audio threads of master modules; in a plug-in several instances may write at once) claim
    slots with one atomic counter. Longer messages (SysEx) are dropped. */
class RecentMidiRing
{
public:
    /** Number of slots. */
    static constexpr int capacity = 20;

    /** A ring filled with note-on messages (channel 1, note 1, velocity 127); write index 0. */
    RecentMidiRing() noexcept;

    /** Stores a message at the write index and advances the index by one modulo the capacity.
        Messages longer than three bytes are dropped. Any thread, lock-free, never allocates. */
    void push (const juce::MidiMessage& message) noexcept;

    /** The slot that the next message will be written to, 0..capacity-1. Any thread. */
    [[nodiscard]] int getWriteIndex() const noexcept;

    /** The message in a slot (0..capacity-1; others give the placeholder note-on). Any thread. */
    [[nodiscard]] juce::MidiMessage getMessage (int slot) const noexcept;

    /** Total messages pushed since construction (the placeholders not counted). Any thread. */
    [[nodiscard]] std::uint32_t getNumPushed() const noexcept;

    /** Every slot in slot order, with the write index at the time of the copy. */
    struct Snapshot
    {
        std::array<juce::MidiMessage, capacity> messages;
        int writeIndex = 0;
    };

    /** A copy of all slots and the write index. Message thread (editor) or any reader. */
    [[nodiscard]] Snapshot getSnapshot() const;

    /** The most recently pushed message for which the predicate holds, looking back over the
        ring from the newest; false when none matches. For learning from the last note or
        controller message. Any reader thread. */
    template <typename Predicate>
    bool findLatest (Predicate&& predicate, juce::MidiMessage& result) const
    {
        const auto pushed = counter.load (std::memory_order_acquire);
        const auto available = juce::jmin<std::uint64_t> (pushed, (std::uint64_t) capacity);

        for (std::uint64_t back = 1; back <= available; ++back)
        {
            const auto sequence = pushed - back;
            const auto word = slots[(size_t) (sequence % capacity)].load (std::memory_order_acquire);
            if (serialOf (word) != (std::uint32_t) (sequence + 1))
                continue; // overwritten meanwhile by a newer message, or not yet complete

            auto message = decode (word);
            if (predicate (message))
            {
                result = message;
                return true;
            }
        }
        return false;
    }

private:
    static std::uint64_t encode (const std::uint8_t* bytes, int size, std::uint32_t serial) noexcept;
    static juce::MidiMessage decode (std::uint64_t word) noexcept;
    static std::uint32_t serialOf (std::uint64_t word) noexcept { return (std::uint32_t) (word >> 32); }

    std::array<std::atomic<std::uint64_t>, capacity> slots;
    std::atomic<std::uint64_t> counter { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecentMidiRing)
};
