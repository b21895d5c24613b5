#pragma once

#include <JuceHeader.h>

/** One learned MIDI mapping of a parameter: the message (status with channel and first data
    byte define it) and the device it listens to. Owned by its `MidiLearner`. */
class MidiMapEntry
{
public:
    /** Empty device, the framework's default message, value 0, not fine. */
    MidiMapEntry() = default;

    /** A mapping learned from `learned` on `deviceName` (empty: any device). */
    MidiMapEntry (const juce::MidiMessage& learned, const juce::String& deviceName);

    /** A mapping made from a message of the recent-MIDI list; `input` may be null (any device).
        Controller values of 3 or less give value 0. */
    MidiMapEntry (const juce::MidiMessage& learned, const juce::MidiInput* input);

    /** How many raw bytes `matches` compares outside notes. */
    enum class ComparedBytes
    {
        firstTwo,
        all
    };

    /** True when `other` is this entry's message: both notes (on or off) with the same channel
        and note number, or the same compared raw bytes. Raw sizes must match. */
    [[nodiscard]] bool matches (const juce::MidiMessage& other, ComparedBytes compared) const noexcept;

    /** The same mapping as `other` (2-byte match) on this entry's device or any device. */
    [[nodiscard]] bool isSameMapping (const MidiMapEntry& other) const noexcept;

    /** The value a message carries when it is learned: controller 0..127, note-on velocity/127,
        program number, pitch-wheel position/16129, otherwise 0. */
    [[nodiscard]] static float learnedValueOf (const juce::MidiMessage& m) noexcept;

    /** The value an incoming message applies: controller value/127, note-on velocity/127,
        program number, pitch-wheel position/16129, note-off 0. */
    [[nodiscard]] static float incomingValueOf (const juce::MidiMessage& m) noexcept;

    /** True for note-on and note-off messages. */
    [[nodiscard]] static bool isNote (const juce::MidiMessage& message) noexcept
    {
        return message.isNoteOnOrOff();
    }

    /** Name of the MIDI device the mapping listens to; empty = any device. */
    juce::String device;
    /** The learned message. */
    juce::MidiMessage message;
    /** Stored and restored; 0. */
    int deviceMode = 0;
    /** A value taken from the learned message. */
    float value = 0.0f;
    /** The value of the last message applied through this entry; -1 until then. */
    float last = -1.0f;
    /** The entry refines the value inside one 1/127 step instead of setting it. */
    bool fine = false;

private:
    JUCE_LEAK_DETECTOR (MidiMapEntry)
};
