/*
 * Builds a parameter's MIDI mappings from learned messages, derives the value a message carries
 * when learned or when it arrives, and decides whether an incoming message or another mapping
 * matches this one.
 */
#include "engine/MidiMapEntry.h"

#include <cstring>

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& learned, const juce::String& deviceName)
    : device (deviceName), message (learned), value (learnedValueOf (learned))
{
}

MidiMapEntry::MidiMapEntry (const juce::MidiMessage& learned, const juce::MidiInput* input)
    : device (input != nullptr ? input->getName() : juce::String()), message (learned), value (learnedValueOf (learned))
{
    if (learned.isController() && learned.getControllerValue() <= 3)
        value = 0.0f;
}

float MidiMapEntry::learnedValueOf (const juce::MidiMessage& m) noexcept
{
    if (m.isController())
        return (float) m.getControllerValue();
    // With the false argument a note-on of velocity 0 is not counted as a note-on and falls
    // through to 0.
    if (m.isNoteOn (false))
        return (float) m.getVelocity() / 127.0f;
    if (m.isProgramChange())
        return (float) m.getProgramChangeNumber();
    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;
    return 0.0f;
}

// Controller 127 arrives as 1.0, where learning it stores 127.
float MidiMapEntry::incomingValueOf (const juce::MidiMessage& m) noexcept
{
    // As learned, except that a controller arrives normalised.
    return m.isController() ? (float) m.getControllerValue() / 127.0f : learnedValueOf (m);
}

bool MidiMapEntry::matches (const juce::MidiMessage& other, ComparedBytes compared) const noexcept
{
    const auto size = message.getRawDataSize();

    if (size != other.getRawDataSize())
        return false;

    // Notes ignore status and velocity, so a note-off matches a learned note-on of the same
    // channel and note.
    if (message.isNoteOnOrOff() && other.isNoteOnOrOff())
        return message.getChannel() == other.getChannel() && message.getNoteNumber() == other.getNoteNumber();

    // With firstTwo, controller 7 at value 20 matches a learned controller 7 at value 100.
    const auto n = compared == ComparedBytes::all ? size : juce::jmin (2, size);
    return std::memcmp (message.getRawData(), other.getRawData(), (size_t) n) == 0;
}

bool MidiMapEntry::isSameMapping (const MidiMapEntry& other) const noexcept
{
    // An entry with an empty device matches any other entry's device, but not the other way round.
    return matches (other.message, ComparedBytes::firstTwo) && (device.isEmpty() || device == other.device);
}
