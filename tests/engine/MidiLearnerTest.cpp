/*
 * Tests MidiParam's MIDI learning and mapping. They cover how MidiMapEntry takes values from
 * messages and matches them, how handleMidi applies mappings (coarse and fine, per device, button
 * modes), how maps are written to and read back from settings trees, the trigger menu, and how
 * writes made on another thread reach the message thread. The fixture runs calls on a separate
 * thread to stand in for the audio thread. Its learn helper arms learning, feeds one message and
 * drains the audio events, in that order. The tests drain before they inspect getMidiMap, the
 * settings tree or change callbacks.
 */
#include "tests/common/AllocationCounter.h"
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"

#include "engine/MidiParam.h"
#include "ui/DisplayWindow.h"

#include <cmath>
#include <map>
#include <thread>

using juce::MidiMessage;
using quenvar::test::ChangeCounter;
using quenvar::test::linearRange;
using quenvar::test::midiOf;
using quenvar::test::ParameterHost;

namespace
{
class MidiLearnTest : public QuenvarTest
{
protected:
    /** Runs the call on a thread of its own, as the audio thread would. */
    template <typename Fn>
    static void onAudioThread (Fn&& fn)
    {
        // The thread is joined before returning, so the caller can read whatever the function
        // wrote without further synchronisation, while the call itself ran off the test's own
        // thread.
        std::thread audio (std::forward<Fn> (fn));
        audio.join();
    }

    /** Learns `message` on `p` the way the audio thread does, and lets the message thread take it. */
    static void learn (MidiParam& p, const MidiMessage& message, const juce::String& device = {})
    {
        // Learning must be armed first; otherwise handleMidi only applies existing mappings and
        // nothing is learned.
        p.startMidiLearn();
        // The current value is passed as the third argument, and the device string is what the
        // learned entry records (see MappingsListenOnlyToTheirDevice).
        p.handleMidi (midiOf ({ message }), device, p.getValue());
        // The learned record is handed over here, so getMidiMap shows the new entry once learn
        // returns.
        p.drainAudioEvents();
    }
};

/** True when a notice with this text is on the desktop. */
bool isNoticeShown (const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();
    // Walks the desktop components from the last index down to zero, compares only those that are
    // DisplayWindow instances, and stops at the first matching text.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* notice = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
            if (notice->getText() == text)
                return true;
    return false;
}

// Collects item texts in menu order; when ids is given, each item's ID is appended in the same
// order, so texts[i] pairs with (*ids)[i]. The vector is appended to, not cleared, so callers
// clear it between uses.
juce::StringArray menuTexts (const juce::PopupMenu& menu, std::vector<int>* ids = nullptr)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.text);
        if (ids != nullptr)
            ids->push_back (item.itemID);
    }
    return texts;
}
} // namespace

// Each case checks three routes: the value stored when an entry is built with a device string,
// incomingValueOf, and the entry built from a MidiInput pointer. For controller 64 they give 64,
// 64/127 ≈ 0.504 and 64, but for controller 3 the last route gives 0. The pitch wheel's divisor
// 16129 is 127 squared.
TEST_F (MidiLearnTest, ValuesTakenFromMessagesByKind)
{
    struct Case
    {
        const char* what;
        MidiMessage message;
        float learned, incoming, fromList;
    };
    const Case cases[] = {
        { "controller", MidiMessage::controllerEvent (1, 7, 64), 64.0f, 64.0f / 127.0f, 64.0f },
        { "low controller", MidiMessage::controllerEvent (1, 7, 3), 3.0f, 3.0f / 127.0f, 0.0f },
        { "note on", MidiMessage::noteOn (1, 60, (juce::uint8) 127), 1.0f, 1.0f, 1.0f },
        { "note off", MidiMessage::noteOff (1, 60), 0.0f, 0.0f, 0.0f },
        { "note on velocity 0", MidiMessage::noteOn (1, 60, (juce::uint8) 0), 0.0f, 0.0f, 0.0f },
        { "program", MidiMessage::programChange (1, 5), 5.0f, 5.0f, 5.0f },
        { "pitch wheel", MidiMessage::pitchWheel (1, 8192), 8192.0f / 16129.0f, 8192.0f / 16129.0f, 8192.0f / 16129.0f },
        { "aftertouch", MidiMessage::aftertouchChange (1, 60, 100), 0.0f, 0.0f, 0.0f },
        { "channel pressure", MidiMessage::channelPressureChange (1, 100), 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (MidiMapEntry (c.message, juce::String()).value, c.learned) << c.what;
        EXPECT_FLOAT_EQ (MidiMapEntry::incomingValueOf (c.message), c.incoming) << c.what;
        EXPECT_FLOAT_EQ (MidiMapEntry (c.message, (const juce::MidiInput*) nullptr).value, c.fromList) << c.what;
    }
}

// The cases show that firstTwo ignores velocity and controller value but not channel, note or
// controller number, and that a note off matches the mapping of its note on.
TEST_F (MidiLearnTest, MatchingRules)
{
    const MidiMapEntry note (MidiMessage::noteOn (2, 60, (juce::uint8) 100), juce::String());
    const MidiMapEntry cc (MidiMessage::controllerEvent (2, 7, 10), "Keys");

    struct Case
    {
        const char* what;
        const MidiMapEntry* entry;
        MidiMessage message;
        bool matches;
    };
    const Case cases[] = {
        { "same note, other velocity", &note, MidiMessage::noteOn (2, 60, (juce::uint8) 5), true },
        { "note off of the note", &note, MidiMessage::noteOff (2, 60), true },
        { "other channel", &note, MidiMessage::noteOn (3, 60, (juce::uint8) 5), false },
        { "other note", &note, MidiMessage::noteOn (2, 61, (juce::uint8) 5), false },
        { "same controller, other value", &cc, MidiMessage::controllerEvent (2, 7, 99), true },
        { "other controller", &cc, MidiMessage::controllerEvent (2, 8, 10), false },
        { "controller on other channel", &cc, MidiMessage::controllerEvent (3, 7, 10), false },
        { "program change", &cc, MidiMessage::programChange (2, 7), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.entry->matches (c.message, MidiMapEntry::ComparedBytes::firstTwo), c.matches) << c.what;

    // Comparing all bytes makes the differing controller value (99 against 10) count as a
    // mismatch.
    EXPECT_FALSE (cc.matches (MidiMessage::controllerEvent (2, 7, 99), MidiMapEntry::ComparedBytes::all));

    // isSameMapping ignores the stored value (0 against 10). An entry with an empty device counts
    // as the same as one on "Keys", but two different named devices do not.
    const MidiMapEntry anyDevice (MidiMessage::controllerEvent (2, 7, 0), juce::String());
    EXPECT_TRUE (anyDevice.isSameMapping (cc));
    EXPECT_FALSE (cc.isSameMapping (MidiMapEntry (MidiMessage::controllerEvent (2, 7, 0), "Other")));
}

TEST_F (MidiLearnTest, LearningAControllerThenApplyingItOnItsChannelOnly)
{
    MidiParam p ("cut", linearRange (0.0f, 1.0f));
    ChangeCounter changes (p);

    // Nothing happens without learning or mappings.
    EXPECT_FALSE (p.handleMidi (midiOf ({ MidiMessage::controllerEvent (2, 7, 100) }), {}, 0.0f));

    // The count of live notices is recorded first, so the later check needs at least one new
    // notice from the learn.
    const auto notices = DisplayWindow::getNumLiveWindows();
    p.startMidiLearn();
    EXPECT_TRUE (p.isWaitingForMidi());

    // Program changes and pitch wheel are not learned; the controller is, and is not applied.
    EXPECT_FALSE (p.handleMidi (midiOf ({ MidiMessage::programChange (2, 3), MidiMessage::pitchWheel (2, 100),
                                          MidiMessage::controllerEvent (2, 7, 100) }),
                                {}, 0.0f));
    // Learning ends with the first learnable message, the controller; that message is not applied,
    // so the value stays 0.
    EXPECT_FALSE (p.isWaitingForMidi());
    EXPECT_EQ (p.getValue(), 0.0f);

    // Until the drain, the learned entry is not in the map the message thread reads.
    p.drainAudioEvents();
    ASSERT_EQ (p.getMidiMap().size(), 1);
    EXPECT_TRUE (p.getMidiMap()[0]->message.isController());
    EXPECT_EQ (p.getMidiMap()[0]->message.getChannel(), 2);
    EXPECT_GE (DisplayWindow::getNumLiveWindows(), notices + 1);

    struct Step
    {
        MidiMessage message;
        bool applied;
        float value;
    };
    // Only channel 2 controller 7 moves the value: 64 gives 64/127 ≈ 0.504, and 127 gives 1.0.
    // Each ignored message leaves the previous value and makes handleMidi return false.
    const Step steps[] = {
        { MidiMessage::controllerEvent (2, 7, 64), true, 64.0f / 127.0f },
        { MidiMessage::controllerEvent (3, 7, 10), false, 64.0f / 127.0f },
        { MidiMessage::controllerEvent (2, 8, 10), false, 64.0f / 127.0f },
        { MidiMessage::controllerEvent (2, 7, 127), true, 1.0f },
        { MidiMessage::programChange (2, 7), false, 1.0f },
    };

    for (const auto& s : steps)
    {
        EXPECT_EQ (p.handleMidi (midiOf ({ s.message }), {}, p.getValue()), s.applied) << s.message.getDescription();
        EXPECT_FLOAT_EQ (p.getValue(), s.value) << s.message.getDescription();
    }

    // The entry is stored under a child named after the parameter, then under midiMap.
    const auto stored = p.getSettingsTree().getChildWithName ("cut").getChildWithName ("midiMap").getChild (0);
    EXPECT_EQ (stored.getType().toString(), "mapEntry");
    EXPECT_EQ (stored.getProperty ("type").toString(), "Control");
    EXPECT_EQ ((int) stored.getProperty ("channel"), 2);
    EXPECT_EQ ((int) stored.getProperty ("controllerNumber"), 7);
    EXPECT_EQ ((int) stored.getProperty ("controllerValue"), 100);
    // midiValueNormalized is stored as 100.0, the raw controller value of the learned message, not
    // 100/127.
    EXPECT_DOUBLE_EQ ((double) stored.getProperty ("midiValueNormalized"), 100.0);
    // Change notifications arrive asynchronously, so the counter is only checked after pumping the
    // message loop.
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
}

TEST_F (MidiLearnTest, NoteMappingTakesNoteOnAndOff)
{
    MidiParam p ("gate", linearRange (0.0f, 1.0f));
    // The mapping is learned at velocity 90, yet the steps show it responds to any velocity of
    // note 60 on channel 1.
    learn (p, MidiMessage::noteOn (1, 60, (juce::uint8) 90));

    struct Step
    {
        MidiMessage message;
        float value;
    };
    // Velocity 64 gives 64/127, and velocity 0 acts like a note off. The last step, on channel 2,
    // is ignored, so the value stays at the previous 0.
    const Step steps[] = {
        { MidiMessage::noteOn (1, 60, (juce::uint8) 127), 1.0f },
        { MidiMessage::noteOff (1, 60), 0.0f },
        { MidiMessage::noteOn (1, 60, (juce::uint8) 64), 64.0f / 127.0f },
        { MidiMessage::noteOn (1, 60, (juce::uint8) 0), 0.0f },
        { MidiMessage::noteOn (2, 60, (juce::uint8) 127), 0.0f },
    };

    for (const auto& s : steps)
    {
        p.handleMidi (midiOf ({ s.message }), {}, p.getValue());
        EXPECT_FLOAT_EQ (p.getValue(), s.value) << s.message.getDescription();
    }
}

TEST_F (MidiLearnTest, CoarseBeforeFineAndFineRefinesInsideOneStep)
{
    // One coarse step of a normalised 0 to 1 value.
    constexpr float step = 1.0f / 127.0f;

    // A fine mapping alone refines the current value's step.
    MidiParam alone ("alone", linearRange (0.0f, 1.0f));
    alone.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 33, 0), juce::String()));
    alone.setFine (MidiMessage::controllerEvent (1, 33, 0), true);
    alone.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 33, 64) }), {}, 0.5f);
    // Worked numbers: 0.5 × 127 = 63.5, so removing the remainder leaves 63/127 ≈ 0.49606; adding
    // 64/16129 ≈ 0.00397 gives about 0.50003.
    EXPECT_NEAR (alone.getValue(), 0.5f - std::fmod (0.5f, step) + 64.0f / 16129.0f, 1.0e-6f);
    EXPECT_TRUE ((bool) alone.getSettingsTree().getChildWithName ("alone").getChildWithName ("midiMap").getChild (0).getProperty ("fine"));

    // A coarse controller sets the step, a fine one the position inside it.
    MidiParam both ("both", linearRange (0.0f, 1.0f));
    both.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 1, 0), juce::String()));
    both.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 33, 0), juce::String()));
    both.setFine (MidiMessage::controllerEvent (1, 33, 0), true);
    both.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 1, 64), MidiMessage::controllerEvent (1, 33, 127) }), {}, 0.0f);
    const auto coarse = 64.0f / 127.0f;
    // The coarse controller sets 64/127 ≈ 0.5039; the fine value 127 then adds 127/16129 ≈ 0.0079
    // inside that step, giving about 0.5118.
    EXPECT_NEAR (both.getValue(), coarse - std::fmod (coarse, step) + 127.0f / 16129.0f, 1.0e-6f);

    // With a coarse and a fine mapping of the same message, the coarse one wins.
    MidiParam same ("same", linearRange (0.0f, 1.0f));
    same.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 5, 0), juce::String()));
    same.getMidiMap()[0]->fine = true; // only the first is fine; republish through a second add
    same.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 5, 0), "Keys"));
    same.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 5, 100) }), {}, 0.25f);
    // The result is exactly the coarse 100/127 ≈ 0.787, not a refinement of the 0.25 passed in.
    EXPECT_FLOAT_EQ (same.getValue(), 100.0f / 127.0f);
}

TEST_F (MidiLearnTest, MappingsListenOnlyToTheirDevice)
{
    MidiParam p ("dev", linearRange (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 7, 0), "Keys A"));

    struct Step
    {
        const char* device;
        bool applied;
    };
    // A mapping bound to "Keys A" ignores "Keys B", but a message with an empty device name is
    // still applied.
    const Step steps[] = { { "Keys B", false }, { "Keys A", true }, { "", true } };

    for (const auto& s : steps)
        EXPECT_EQ (p.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 7, 50) }), s.device, 0.0f), s.applied) << s.device;

    // Learning on a device records it.
    MidiParam q ("q", linearRange (0.0f, 1.0f));
    learn (q, MidiMessage::controllerEvent (1, 9, 1), "Pad");
    ASSERT_EQ (q.getMidiMap().size(), 1);
    EXPECT_EQ (q.getMidiMap()[0]->device, "Pad");
    EXPECT_TRUE (q.getDeviceNames().contains ("Pad"));
    // After learning on "Pad", messages from any other named device are not applied.
    EXPECT_FALSE (q.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 9, 50) }), "Other", 0.0f));
    EXPECT_TRUE (q.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 9, 50) }), "Pad", 0.0f));
}

TEST_F (MidiLearnTest, ButtonModesFromMidi)
{
    // Toggle: each press flips by the plain value's side of one half; releases do nothing.
    MidiParam toggle ("toggle", linearRange (0.0f, 1.0f));
    toggle.buttonMode = ButtonMode::toggle;
    // The learned note is 36; velocity is ignored for toggling, as the first step's low velocity
    // 20 still flips 0 to 1.
    learn (toggle, MidiMessage::noteOn (1, 36, (juce::uint8) 100));

    const struct
    {
        MidiMessage message;
        float value;
    } toggleSteps[] = {
        { MidiMessage::noteOn (1, 36, (juce::uint8) 20), 1.0f },
        { MidiMessage::noteOff (1, 36), 1.0f },
        { MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0.0f },
        { MidiMessage::noteOff (1, 36), 0.0f },
    };
    for (const auto& s : toggleSteps)
    {
        toggle.handleMidi (midiOf ({ s.message }), {}, toggle.getValue());
        EXPECT_FLOAT_EQ (toggle.getValue(), s.value) << s.message.getDescription();
    }

    // Momentary with two notes: a release leaves 1 while the other note is held at full velocity.
    for (const auto otherVelocity : { 127, 100 })
    {
        // Both presses give 1 either way; after note 60 is released, the value stays 1 only when
        // note 62 was pressed at 127, and drops to 0 at velocity 100.
        MidiParam m ("mom", linearRange (0.0f, 1.0f));
        m.buttonMode = ButtonMode::momentary;
        m.addMapEntry (MidiMapEntry (MidiMessage::noteOn (1, 60, (juce::uint8) 127), juce::String()));
        m.addMapEntry (MidiMapEntry (MidiMessage::noteOn (1, 62, (juce::uint8) 127), juce::String()));

        m.handleMidi (midiOf ({ MidiMessage::noteOn (1, 60, (juce::uint8) 127),
                                MidiMessage::noteOn (1, 62, (juce::uint8) otherVelocity) }),
                      {}, m.getValue());
        EXPECT_FLOAT_EQ (m.getValue(), 1.0f);
        m.handleMidi (midiOf ({ MidiMessage::noteOff (1, 60) }), {}, m.getValue());
        EXPECT_FLOAT_EQ (m.getValue(), otherVelocity == 127 ? 1.0f : 0.0f) << otherVelocity;
    }
}

TEST_F (MidiLearnTest, StoredMapsReadBackNewestFirstSkippingDuplicates)
{
    juce::ValueTree settings ("Quenvar");

    {
        MidiParam writer ("Rate", linearRange (0.0f, 1.0f));
        // Reading the settings first attaches the writer to this tree, so the adds below are
        // written into it.
        writer.readSettings (settings);
        writer.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 10, 5), juce::String()));
        writer.addMapEntry (MidiMapEntry (MidiMessage::noteOn (3, 64, (juce::uint8) 127), juce::String()));
        writer.addMapEntry (MidiMapEntry (MidiMessage::pitchWheel (4, 3000), juce::String()));
        writer.setMappedKey (juce::KeyPress ('r'));
    }

    // The stored map sits under the identifier twice, then midiMap.
    auto map = settings.getChildWithName ("Rate").getChildWithName ("Rate").getChildWithName ("midiMap");
    ASSERT_EQ (map.getNumChildren(), 3);
    // Child 0 is the pitch wheel, the last entry added, so the newest entry is stored first.
    EXPECT_EQ (map.getChild (0).getProperty ("type").toString(), "PitchWheel");

    // A duplicate in the middle (stored by an older version) and an entry in the older value key.
    auto duplicate = map.getChild (1).createCopy();
    // The copy of child 1 is placed right after it, at index 2.
    map.addChild (duplicate, 2, nullptr);
    juce::ValueTree legacy ("mapEntry");
    legacy.setProperty ("type", "Program", nullptr).setProperty ("channel", 9, nullptr).setProperty ("number", 12, nullptr).setProperty ("value", 12.0, nullptr);
    // The legacy entry stores its value under "value", not "controllerValue", and must still be
    // read as 12.
    map.addChild (legacy, -1, nullptr);
    juce::ValueTree hostile ("mapEntry");
    hostile.setProperty ("type", "Control", nullptr).setProperty ("channel", 99, nullptr).setProperty ("number", 1000, nullptr).setProperty ("controllerValue", -5, nullptr);
    // This entry's channel, number and value are out of MIDI range; the checks below expect
    // channel 16 and controller 127 after reading.
    map.addChild (hostile, -1, nullptr);

    MidiParam reader ("Rate", linearRange (0.0f, 1.0f));
    reader.readSettings (settings);
    const auto& entries = reader.getMidiMap();
    // Six stored children give five entries, because the inserted duplicate is skipped and the
    // stored order is kept.
    ASSERT_EQ (entries.size(), 5);
    EXPECT_TRUE (entries[0]->message.isPitchWheel());
    EXPECT_EQ (entries[0]->message.getChannel(), 4);
    EXPECT_EQ (entries[0]->message.getRawData()[1], 3000 & 127); // "number" keeps the first data byte
    EXPECT_TRUE (entries[1]->message.isNoteOn());
    EXPECT_EQ (entries[1]->message.getVelocity(), 127);
    EXPECT_TRUE (entries[2]->message.isController());
    EXPECT_TRUE (entries[3]->message.isProgramChange());
    EXPECT_FLOAT_EQ (entries[3]->value, 12.0f);
    EXPECT_EQ (entries[4]->message.getChannel(), 16);
    EXPECT_EQ (entries[4]->message.getControllerNumber(), 127);
    EXPECT_EQ (reader.getMappedKey(), juce::KeyPress ('r'));

    // The restored mappings drive the value, and later learning writes into the same settings.
    EXPECT_TRUE (reader.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 10, 127) }), {}, 0.0f));
    EXPECT_FLOAT_EQ (reader.getValue(), 1.0f);
    reader.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 11, 0), juce::String()));
    // The six children already stored plus the new entry make seven, so the reader writes back
    // into the same tree it read.
    EXPECT_EQ (map.getNumChildren(), 7);

    // An identifier that is not a valid identifier reads nothing.
    MidiParam unnamed ("", linearRange (0.0f, 1.0f));
    // "bad id" contains a space, which the identifier checks elsewhere show is not kept, so
    // readMap finds nothing to read.
    unnamed.setIdentifier ("bad id");
    unnamed.readMap (settings);
    EXPECT_TRUE (unnamed.getMidiMap().isEmpty());
}

TEST_F (MidiLearnTest, ClearMapForgetsEverythingButDeviceNamesSilently)
{
    MidiParam p ("clr", linearRange (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 7, 0), "Keys"));
    p.setMappedKey (juce::KeyPress ('c'));
    // Pumping first lets notifications from the setup finish, so the counter created next sees
    // only what clearMap causes.
    pumpFor (20);

    ChangeCounter changes (p);
    p.clearMap();
    EXPECT_FALSE (p.isMapped());
    // Device names outlive clearMap, while the key, the stored entries and the live mapping are
    // all removed.
    EXPECT_TRUE (p.getDeviceNames().contains ("Keys"));
    const auto child = p.getSettingsTree().getChildWithName ("clr");
    EXPECT_FALSE (child.hasProperty ("mappedKey"));
    EXPECT_EQ (child.getChildWithName ("midiMap").getNumChildren(), 0);
    EXPECT_FALSE (p.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 7, 9) }), {}, 0.0f));
    pumpFor (30);
    // clearMap sends no value-change notifications.
    EXPECT_EQ (changes.count, 0);
}

TEST_F (MidiLearnTest, TriggerMenu)
{
    MidiParam p ("menu", linearRange (0.0f, 1.0f));
    juce::Component target;
    EXPECT_FALSE (p.showTriggerMenu (&target)); // not a pop-up click

    std::vector<int> ids;
    EXPECT_EQ (menuTexts (p.getTriggerMenu(), &ids), juce::StringArray ({ "Add Midi Trigger", "Add Keyboard Trigger", "Clear Triggers" }));
    // The three actions appear as add MIDI (221), add keyboard (223) and clear (222), with the IDs
    // not in numeric order.
    EXPECT_EQ (ids, (std::vector<int> { 221, 223, 222 }));

    p.setMappedKey (juce::KeyPress ('k'));
    p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 1, 0), juce::String()));
    p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 2, 0), juce::String()));
    ids.clear();
    // With a key and two entries, items 3 to 5 are the key heading, the key (ID 9999) and the MIDI
    // heading, and the entries follow from index 6.
    const auto texts = menuTexts (p.getTriggerMenu(), &ids);
    EXPECT_EQ (texts[3], "Keyboard Shortcut:");
    EXPECT_EQ (texts[4], "Key: " + juce::KeyPress ('k').getTextDescription());
    EXPECT_EQ (ids[4], 9999);
    EXPECT_EQ (texts[5], "Mapped MIDI:");
    EXPECT_EQ (ids[6], 4); // last entry first, id = index + 3
    EXPECT_EQ (ids[7], 3);

    // Each result ID starts its own action: 223 waits for a key, 221 for MIDI, and 222 clears the
    // map and cancels the pending MIDI learn.
    p.handleTriggerMenuResult (223);
    EXPECT_TRUE (p.isWaitingForKey());
    p.handleTriggerMenuResult (221);
    EXPECT_TRUE (p.isWaitingForMidi());
    p.handleTriggerMenuResult (222);
    EXPECT_FALSE (p.isMapped());
    EXPECT_FALSE (p.isWaitingForMidi());
}

TEST_F (MidiLearnTest, AudioThreadWritesReachTheMessageThreadInOrder)
{
    ParameterHost host;
    auto& p = host.add (new MidiParam ("p", linearRange (0.0f, 1.0f)));
    p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 7, 0), juce::String()));
    int callbacks = 0;
    p.onValueChange = [&] { ++callbacks; };

    juce::int64 allocations = -1;
    // The counter covers only the handleMidi call; the buffer is built before it, so its
    // allocations are not counted.
    onAudioThread ([&] {
        const auto midi = midiOf ({ MidiMessage::controllerEvent (1, 7, 32), MidiMessage::controllerEvent (1, 7, 64) });
        quenvar::test::AllocationCounter counter;
        p.handleMidi (midi, {}, 0.0f);
        allocations = counter.count();
    });

    // The value is set on the calling thread at once, while callbacks and host events are only
    // queued, with no heap allocation.
    EXPECT_EQ (allocations, 0);
    EXPECT_FLOAT_EQ (p.getValue(), 64.0f / 127.0f); // the value changed on the audio thread
    EXPECT_EQ (callbacks, 0);                       // its notifications wait for the message thread
    EXPECT_TRUE (host.events.empty());

    // Each of the two controller messages yields one callback once the message loop runs.
    EXPECT_TRUE (pumpUntil ([&] { return callbacks == 2; }));
    EXPECT_DOUBLE_EQ ((double) p.paramState.getProperty ("value"), (double) p.getValue());
    EXPECT_FALSE (p.isInGesture());

    // Two writes, each inside its own host gesture.
    using E = ParameterHost::Event;
    std::vector<E::Kind> kinds;
    for (const auto& e : host.events)
        kinds.push_back (e.kind);
    // Each value write is wrapped in its own begin and end gesture, in the order the messages
    // arrived.
    EXPECT_EQ (kinds, (std::vector<E::Kind> { E::begin, E::value, E::end, E::begin, E::value, E::end }));
}

TEST_F (MidiLearnTest, LearningOnTheAudioThreadAllocatesNothingAndPostsTheNotice)
{
    MidiParam p ("learned", linearRange (0.0f, 1.0f));
    p.startMidiLearn();

    juce::int64 allocations = -1;
    onAudioThread ([&] {
        const auto midi = midiOf ({ MidiMessage::controllerEvent (5, 20, 1), MidiMessage::controllerEvent (5, 20, 127) });
        quenvar::test::AllocationCounter counter;
        p.handleMidi (midi, {}, 0.0f);
        allocations = counter.count();
    });

    EXPECT_EQ (allocations, 0);
    // The first controller is learned and not applied; the second (value 127) is applied straight
    // away, giving 1.0.
    EXPECT_FLOAT_EQ (p.getValue(), 1.0f); // the message after the learned one is applied at once
    // The notice text is "Mapped " followed by the description of the learned message, not of the
    // later one.
    const auto expectedNotice = "Mapped " + MidiMessage::controllerEvent (5, 20, 1).getDescription();
    EXPECT_TRUE (pumpUntil ([&] { return p.getMidiMap().size() == 1 && isNoticeShown (expectedNotice); }));
    EXPECT_EQ (p.getSettingsTree().getChildWithName ("learned").getChildWithName ("midiMap").getNumChildren(), 1);
}

TEST_F (MidiLearnTest, ALearnStartedBeforeTheLastOneArrivedKeepsEachDevice)
{
    // The audio thread learns from two devices in turn; the second learn starts before the first
    // one's record has reached the message thread.
    MidiParam p ("devices", linearRange (0.0f, 1.0f));
    p.startMidiLearn();
    onAudioThread ([&] { p.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 7, 10) }), "Keys A", 0.0f); });
    p.startMidiLearn();
    onAudioThread ([&] { p.handleMidi (midiOf ({ MidiMessage::controllerEvent (1, 8, 10) }), "Keys B", 0.0f); });
    // Both learn records are drained at once, and each entry must keep the device of the message
    // it was learned from.
    p.drainAudioEvents();

    std::map<int, juce::String> deviceOf;
    for (const auto* entry : p.getMidiMap())
        deviceOf[entry->message.getControllerNumber()] = entry->device;
    EXPECT_EQ (deviceOf, (std::map<int, juce::String> { { 7, "Keys A" }, { 8, "Keys B" } }));
}

TEST_F (MidiLearnTest, ARecordFloodIsCaughtUpInOneStep)
{
    MidiParam p ("flood", linearRange (0.0f, 1.0f));
    p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 1, 0), juce::String()));
    int callbacks = 0;
    p.onValueChange = [&] { ++callbacks; };

    onAudioThread ([&] {
        // 40 blocks of 16 messages queue 640 value records before anything is drained.
        for (int block = 0; block < 40; ++block)
        {
            juce::MidiBuffer buffer;
            for (int i = 0; i < 16; ++i)
                buffer.addEvent (MidiMessage::controllerEvent (1, 1, (block * 16 + i) % 128), i);
            p.handleMidi (buffer, {}, p.getValue());
        }
    });

    // A single drain must bring the stored "value" level with the live value and leave no gesture
    // open.
    p.drainAudioEvents();
    EXPECT_GT (callbacks, 0);
    EXPECT_DOUBLE_EQ ((double) p.paramState.getProperty ("value"), (double) p.getValue());
    EXPECT_FALSE (p.isInGesture());
}

TEST_F (MidiLearnTest, TheIdentifierIsTheNameWithoutWhatAnIdentifierCannotHold)
{
    struct Case
    {
        const char* name;
        const char* identifier;
    };

    // Spaces and parentheses are dropped and underscores kept; the non-ASCII letters of the last
    // name are dropped too, leaving "Gre". The host name keeps the full text.
    for (const auto c : { Case { "Mix", "Mix" }, Case { "Mix_2", "Mix_2" }, Case { "Flanger F", "FlangerF" },
                          Case { "Gain (dB)", "GaindB" }, Case { "Gr\xc3\xb6\xc3\x9f" "e", "Gre" } })
    {
        MidiParam p (juce::String::fromUTF8 (c.name), linearRange (0.0f, 1.0f));
        EXPECT_EQ (p.getIdentifier(), juce::String (c.identifier)) << c.name;
        EXPECT_EQ (p.getHostName(), juce::String::fromUTF8 (c.name)) << c.name;
    }
}

TEST_F (MidiLearnTest, NamesFollowTheFirstNameGiven)
{
    MidiParam p ("", linearRange (0.0f, 1.0f));
    // An empty name gives the identifier "none".
    EXPECT_EQ (p.getIdentifier(), "none");
    p.setName ("Wet Level", HostName::setIfEmpty);
    EXPECT_EQ (p.getIdentifier(), "WetLevel");
    EXPECT_EQ (p.getHostName(), "Wet Level");
    // setIfEmpty changes only the display name once a host name exists, and the identifier stays
    // as first derived.
    p.setName ("Mix", HostName::setIfEmpty);
    EXPECT_EQ (p.getDisplayName(), "Mix");
    EXPECT_EQ (p.getHostName(), "Wet Level");
    EXPECT_EQ (p.getIdentifier(), "WetLevel");
    // replace overwrites the host name even when one is already set.
    p.setName ("Blend", HostName::replace);
    EXPECT_EQ (p.getHostName(), "Blend");
}
