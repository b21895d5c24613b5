/*
 * Keeps recent short MIDI messages in a fixed ring of atomic 64-bit words, so pushes take no lock
 * and any thread can read slots. push claims a slot from the counter, encode packs bytes, length
 * and serial into one word, and decode rebuilds a message, with any other length reading as the
 * placeholder.
 */
#include "engine/RecentMidiRing.h"

namespace
{
constexpr std::uint8_t placeholder[3] { 0x90, 1, 127 }; // note-on, channel 1, note 1, velocity 127
} // namespace

// Word layout: bytes 0..2 the message, byte 3 its length (1..3), bits 32..63 a serial number
// (the write count that stored it; 0 for the placeholders).
std::uint64_t RecentMidiRing::encode (const std::uint8_t* bytes, int size, std::uint32_t serial) noexcept
{
    std::uint64_t word = 0;
    for (int i = 0; i < size; ++i)
        word |= (std::uint64_t) bytes[i] << (8 * i);
    word |= (std::uint64_t) (std::uint8_t) size << 24;
    word |= (std::uint64_t) serial << 32;
    return word;
}

juce::MidiMessage RecentMidiRing::decode (std::uint64_t word) noexcept
{
    const auto size = (int) ((word >> 24) & 0xff);
    const auto b0 = (int) (word & 0xff), b1 = (int) ((word >> 8) & 0xff), b2 = (int) ((word >> 16) & 0xff);

    switch (size)
    {
        case 1: return juce::MidiMessage (b0, 0.0);
        case 2: return juce::MidiMessage (b0, b1, 0.0);
        case 3: return juce::MidiMessage (b0, b1, b2, 0.0);
        default: return juce::MidiMessage (placeholder[0], placeholder[1], placeholder[2], 0.0);
    }
}

RecentMidiRing::RecentMidiRing() noexcept
{
    for (auto& slot : slots)
        slot.store (encode (placeholder, 3, 0), std::memory_order_relaxed);
}

void RecentMidiRing::push (const juce::MidiMessage& message) noexcept
{
    const auto size = message.getRawDataSize();
    // Messages longer than three bytes, such as sysex, do not fit the word and are dropped without
    // being counted.
    if (size < 1 || size > 3)
        return;

    // fetch_add gives each push its own sequence, and sequence % capacity picks its slot, so after
    // capacity pushes the oldest slot is overwritten; the serial is sequence + 1, keeping 0 for
    // the placeholders.
    const auto sequence = counter.fetch_add (1, std::memory_order_acq_rel);
    slots[(size_t) (sequence % capacity)].store (encode (message.getRawData(), size, (std::uint32_t) (sequence + 1)),
                                                 std::memory_order_release);
}

int RecentMidiRing::getWriteIndex() const noexcept
{
    return (int) (counter.load (std::memory_order_acquire) % capacity);
}

juce::MidiMessage RecentMidiRing::getMessage (int slot) const noexcept
{
    // An out-of-range slot decodes word 0, whose length 0 falls to the placeholder message.
    if (slot < 0 || slot >= capacity)
        return decode (0);
    return decode (slots[(size_t) slot].load (std::memory_order_acquire));
}

std::uint32_t RecentMidiRing::getNumPushed() const noexcept
{
    return (std::uint32_t) counter.load (std::memory_order_acquire);
}

RecentMidiRing::Snapshot RecentMidiRing::getSnapshot() const
{
    Snapshot snapshot;
    snapshot.writeIndex = getWriteIndex();
    for (int i = 0; i < capacity; ++i)
        snapshot.messages[(size_t) i] = getMessage (i);
    return snapshot;
}
