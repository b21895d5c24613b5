/*
 * Shows the shared data's recent-MIDI ring as a list with the newest message first. Each paint and
 * each click takes a fresh copy of the ring through readRows, and Rows::at maps a row to a ring
 * slot by counting back from the write index. A 100 ms timer repaints only when the frame budget
 * admits it. A click stores the clicked row's message as the selection, and paint highlights the
 * rows that sameControl matches to it; a short component shows only the newest message, and an
 * empty ring shows a hint.
 */
#include "ui/MidiMonitor.h"

#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using namespace StyleColourIds;

MidiMonitor::MidiMonitor()
    : shared (getSharedData())
{
    startTimer (100);
}

MidiMonitor::~MidiMonitor()
{
    stopTimer();
}

MidiMonitor::Rows MidiMonitor::readRows() const
{
    auto& ring = shared->getRecentMidi();
    // Until the ring has been filled once, the slots past the pushed messages hold no message.
    Rows rows;
    // The pushed count is clamped to the capacity because, once the ring wraps, every slot holds a
    // message and older ones are overwritten.
    rows.available = (int) juce::jmin<std::uint32_t> (ring.getNumPushed(), (std::uint32_t) RecentMidiRing::capacity);
    rows.snapshot = ring.getSnapshot();
    return rows;
}

std::optional<juce::MidiMessage> MidiMonitor::Rows::at (int row) const
{
    if (row < 0 || row >= available)
        return std::nullopt;
    constexpr auto n = RecentMidiRing::capacity;
    // Row 0 is the slot just before writeIndex. The double modulo keeps the slot in range when the
    // count goes below zero: with a capacity of 8, writeIndex 2 and row 5, 2 - 1 - 5 = -4, and (-4
    // % 8 + 8) % 8 = 4.
    const auto slot = ((snapshot.writeIndex - 1 - row) % n + n) % n;
    return snapshot.messages[(size_t) slot];
}

std::optional<juce::MidiMessage> MidiMonitor::messageAtRow (int row) const
{
    return readRows().at (row);
}

bool MidiMonitor::sameControl (const juce::MidiMessage& a, const juce::MidiMessage& b) noexcept
{
    // Messages on different channels never match, whatever their kind.
    if (a.getChannel() != b.getChannel())
        return false;
    if (a.isController() && b.isController())
        return a.getControllerNumber() == b.getControllerNumber();
    if (a.isNoteOnOrOff() && b.isNoteOnOrOff())
        return a.getNoteNumber() == b.getNoteNumber();
    // Any other pair is no match, including a note against a controller and the initial empty
    // selection.
    return false;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (deepColourId));

    const auto text = findColour (textColourId);
    const auto rows = readRows();
    const auto newest = rows.at (0);
    if (! newest.has_value())
    {
        g.setFont (StyleSheet::fontWithKerning (12.0f).italicised());
        g.setColour (text.withAlpha (0.5f));
        g.drawFittedText ("last message received", getLocalBounds(), juce::Justification::centred, 1);
    }
    else if (getHeight() < 26)
    {
        // A component below 26 pixels has room for only one line, so just the newest message is
        // drawn.
        g.setFont (StyleSheet::fontWithKerning (12.0f));
        g.setColour (text);
        g.drawFittedText (newest->getDescription(), getLocalBounds(), juce::Justification::centred, 1);
    }
    else
    {
        g.setFont (StyleSheet::fontWithKerning (12.0f));
        const auto accent = findColour (accentColourId);
        // Drawing stops at the first empty row, so a ring that is partly filled draws only the
        // messages it holds, and never more than visibleRows.
        for (int r = 0; r < visibleRows; ++r)
        {
            const auto message = rows.at (r);
            if (! message.has_value())
                break;
            g.setColour (sameControl (*message, selected) ? accent : text);
            g.drawFittedText (message->getDescription(), 4, rowHeight * r, getWidth() - 8, 22,
                              juce::Justification::centredLeft, 1);
        }
    }

    g.setColour (findColour (outlineColourId));
    g.drawRect (getLocalBounds(), 2);
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // The row is the click's y divided by rowHeight; a click where the ring has no message leaves
    // the selection unchanged.
    if (auto message = messageAtRow (e.y / rowHeight))
    {
        selected = *message;
        repaint();
    }
}
