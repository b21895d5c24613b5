#pragma once

#include <JuceHeader.h>

#include "engine/RecentMidiRing.h"
#include "ui/FrameBudget.h"

#include <memory>
#include <optional>

class MySharedData;

/** The list of the last MIDI messages the program received (the shared data's recent-MIDI ring),
    newest first, one per 20-pixel row; a click selects a row's message, and rows whose message
    has the selected one's channel and controller or note number are highlighted. One line high,
    it shows only the newest message. Repaints every 100 ms (in the frames the budget admits). Message thread. */
class MidiMonitor : public juce::Component,
                    private juce::Timer
{
public:
    MidiMonitor();
    ~MidiMonitor() override;

    /** Height of a row, in pixels; the list shows `visibleRows` of them. */
    static constexpr int rowHeight = 20, visibleRows = 10;

    /** The message of row r (0 = the newest), or none when the ring has no message there yet. */
    [[nodiscard]] std::optional<juce::MidiMessage> messageAtRow (int row) const;

    /** The selected message (initially an empty message, neither note nor controller). */
    [[nodiscard]] const juce::MidiMessage& getSelected() const noexcept { return selected; }

    /** True when both are controllers, or both notes, on one channel with one number. */
    [[nodiscard]] static bool sameControl (const juce::MidiMessage& a, const juce::MidiMessage& b) noexcept;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    /** One copy of the ring: its slots and how many of them hold messages. */
    struct Rows
    {
        RecentMidiRing::Snapshot snapshot;
        int available = 0;

        [[nodiscard]] std::optional<juce::MidiMessage> at (int row) const;
    };

    [[nodiscard]] Rows readRows() const;
    void timerCallback() override
    {
        if (frameBudget.admitNowOffTheBlanks (*this))
            repaint();
    }

    std::shared_ptr<MySharedData> shared;
    FrameBudget::Client frameBudget { FrameBudget::Work::animation };
    juce::MidiMessage selected;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};
