/*
 * Checks a fixed ring of recent short MIDI messages. push stores each message at a write index
 * that wraps, getMessage reads one slot, and findLatest returns the newest held message matching a
 * predicate. The tests pin down wrap-around, out-of-range reads, dropped sysex and allocation-free
 * pushes. They also check that two writers on different threads never leave a slot holding bytes
 * from two messages.
 */
#include "engine/RecentMidiRing.h"
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"

#include <atomic>
#include <thread>

class RecentMidiRingTest : public QuenvarTest
{
};

TEST_F (RecentMidiRingTest, WritesAtTheIndexAndWrapsAround)
{
    RecentMidiRing ring;
    // 25 pushes into twenty slots: values 20 to 24 overwrite slots 0 to 4. That leaves the write
    // index at 5 and slot 5 holding value 5, the oldest left.
    for (int i = 0; i < 25; ++i)
        ring.push (juce::MidiMessage::controllerEvent (2, 7, i));

    EXPECT_EQ (ring.getWriteIndex(), 5);
    EXPECT_EQ (ring.getMessage (4).getControllerValue(), 24); // newest
    EXPECT_EQ (ring.getMessage (5).getControllerValue(), 5);  // oldest still held
    EXPECT_EQ (ring.getMessage (0).getControllerValue(), 20);
    EXPECT_EQ (ring.getMessage (0).getChannel(), 2);
    // Slots outside 0 to 19 read back as a note-on rather than a held message.
    EXPECT_TRUE (ring.getMessage (-1).isNoteOn());
    EXPECT_TRUE (ring.getMessage (20).isNoteOn());
}

TEST_F (RecentMidiRingTest, KeepsShortMessagesWholeAndDropsSysEx)
{
    RecentMidiRing ring;
    const juce::MidiMessage messages[] = {
        juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100),
        juce::MidiMessage::pitchWheel (1, 12000),
        juce::MidiMessage::programChange (5, 9),
        juce::MidiMessage::channelPressureChange (4, 33),
        juce::MidiMessage::midiClock(),
    };
    for (const auto& m : messages)
        ring.push (m);

    const juce::uint8 sysExData[] = { 1, 2, 3, 4, 5 };
    // The write index stays at 5 after this push, so the sysex was dropped, not stored. The
    // raw-byte compare shows one-, two- and three-byte messages kept whole.
    ring.push (juce::MidiMessage::createSysExMessage (sysExData, 5));

    EXPECT_EQ (ring.getWriteIndex(), 5);
    for (int i = 0; i < 5; ++i)
    {
        const auto stored = ring.getMessage (i);
        ASSERT_EQ (stored.getRawDataSize(), messages[i].getRawDataSize()) << i;
        EXPECT_EQ (std::memcmp (stored.getRawData(), messages[i].getRawData(), (size_t) stored.getRawDataSize()), 0) << i;
    }
}

TEST_F (RecentMidiRingTest, FindsTheLatestMatchingMessage)
{
    RecentMidiRing ring;
    juce::MidiMessage found;
    EXPECT_FALSE (ring.findLatest ([] (const juce::MidiMessage& m) { return m.isController(); }, found));

    ring.push (juce::MidiMessage::controllerEvent (1, 10, 1));
    ring.push (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
    ring.push (juce::MidiMessage::controllerEvent (1, 11, 2));
    ring.push (juce::MidiMessage::pitchWheel (1, 0));

    // The later controller, number 11, must win over number 10, and the pitch wheel pushed after
    // it must not match.
    ASSERT_TRUE (ring.findLatest ([] (const juce::MidiMessage& m) { return m.isController(); }, found));
    EXPECT_EQ (found.getControllerNumber(), 11);
    ASSERT_TRUE (ring.findLatest ([] (const juce::MidiMessage& m) { return m.isNoteOn(); }, found));
    EXPECT_EQ (found.getNoteNumber(), 64);
}

TEST_F (RecentMidiRingTest, PushingNeverAllocates)
{
    RecentMidiRing ring;
    const auto message = juce::MidiMessage::controllerEvent (1, 1, 1);
    quenvar::test::AllocationCounter counter;
    // 1000 pushes wrap the ring fifty times under the counter.
    for (int i = 0; i < 1000; ++i)
        ring.push (message);
    EXPECT_EQ (counter.count(), 0);
}

TEST_F (RecentMidiRingTest, ReadersNeverSeeAMessageMixedFromTwoWrites)
{
    // Two writers (two plug-in instances on different audio threads) push controller messages
    // whose number and value are tied; a reader checks that every message it sees is whole.
    RecentMidiRing ring;
    std::atomic<bool> stop { false };

    auto writer = [&] (int channel) {
        for (int i = 0; ! stop.load(); ++i)
        {
            const auto n = i % 120;
            // Number and value always sum to 127, on channel 1 or 2, so a slot mixing bytes of two
            // writes breaks the tie.
            ring.push (juce::MidiMessage::controllerEvent (channel, n, 127 - n));
        }
    };
    std::thread w1 (writer, 1), w2 (writer, 2);

    int torn = 0, seen = 0;
    const auto end = juce::Time::getMillisecondCounter() + 300;
    while (juce::Time::getMillisecondCounter() < end)
    {
        for (int slot = 0; slot < RecentMidiRing::capacity; ++slot)
        {
            const auto m = ring.getMessage (slot);
            // Slots holding no controller are skipped. The later check that seen is above zero
            // shows the comparison actually ran.
            if (! m.isController())
                continue;
            ++seen;
            if (m.getControllerValue() != 127 - m.getControllerNumber() || (m.getChannel() != 1 && m.getChannel() != 2))
                ++torn;
        }
    }
    stop = true;
    w1.join();
    w2.join();

    EXPECT_GT (seen, 0);
    EXPECT_EQ (torn, 0);
}
