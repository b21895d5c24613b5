// The parameter editor: the range slider, the MIDI monitor, learning from the monitor and the
// mapping list, driven by pointer events and read back from the parameter.
#include "tests/common/QuenvarTest.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/engine/TestModule.h"

#include "engine/MySharedData.h"
#include "engine/WaveGenMod.h"
#include "ui/ParameterEditor.h"
#include "ui/SettingsWindow.h"

using quenvar::test::ParameterHost;
using quenvar::uitest::MouseDriver;
using quenvar::uitest::Stage;

namespace
{
class ParameterEditorTest : public quenvar::uitest::SharedDataTest
{
protected:
    // Parameters made here go through the fixture's host, so the tests can count the host events
    // they cause, such as value changes and gesture begins. The name is then set again with
    // HostName::replace.
    MidiParam& makeParam (const juce::String& name, juce::NormalisableRange<float> range)
    {
        auto& p = host.add (new MidiParam (name, range));
        p.setName (name, HostName::replace);
        return p;
    }

    // This writes into the same shared recent-MIDI store that the monitor's messageAtRow reads.
    // The tests read the rows right after pushing, with no pump in between.
    void push (const juce::MidiMessage& m) { shared->getRecentMidi().push (m); }

    /** Drags a thumb of the editor's range slider from one proportion to another. */
    static void dragThumb (ParameterEditor& editor, double from, double to)
    {
        // The arguments are slider values, not pixels. The editor opens its range slider at 0 to 1
        // (checked in the first test), so 1.0 is the upper end and 0.5 is the middle.
        auto& slider = editor.getRangeSlider();
        const auto y = slider.getHeight() / 2;
        MouseDriver mouse (slider);
        // Values become x positions rounded to whole pixels, taken halfway down the slider. A drag
        // can therefore land slightly off, which is why the tests allow a tolerance of about 2 %
        // of the range.
        const juce::Point<int> start (juce::roundToInt (slider.getPositionOfValue (from)), y);
        const juce::Point<int> end (juce::roundToInt (slider.getPositionOfValue (to)), y);
        mouse.dragBy (start, end - start);
    }

    /** The descriptions the monitor shows, newest first ("-" for a row without a message). */
    static juce::StringArray rows (const MidiMonitor& monitor)
    {
        juce::StringArray texts;
        for (int r = 0; r < MidiMonitor::visibleRows; ++r)
        {
            // An empty optional means the row holds no message yet; it is shown as "-" so every
            // row has a fixed place in the comparison.
            const auto m = monitor.messageAtRow (r);
            texts.add (m.has_value() ? m->getDescription() : "-");
        }
        return texts;
    }

    // This records the events the tests check; makeParam adds its parameters to it.
    ParameterHost host;
};

// This gives the description of a channel-1 controller event with value 10, the same form the
// monitor test pushes, so expected rows can be built by controller number.
juce::String cc (int number) { return juce::MidiMessage::controllerEvent (1, number, 10).getDescription(); }
} // namespace

TEST_F (ParameterEditorTest, RangeDragsNarrowTheCurrentRange)
{
    // Range 0 to 100 with the value at 90, so narrowing the top to about 50 must pull the value
    // down into the range.
    auto& p = makeParam ("Cutoff", { 0.0f, 100.0f });
    p.setUnits ("Hz");
    p.setPlainValue (90.0f);
    Stage stage (440, 420);
    auto& editor = stage.add (new ParameterEditor (&p), { 0, 0, 420, 400 });
    quenvar::uitest::TestWindow window (stage);
    EXPECT_EQ (editor.getRangeSlider().getMinValue(), 0.0);
    EXPECT_EQ (editor.getRangeSlider().getMaxValue(), 1.0);

    // The parameter's state is written into a fresh tree, and its first child is read for the
    // current-range attributes.
    const auto state = [&] {
        juce::ValueTree tree ("state");
        p.writeState (tree);
        return tree.getChild (0);
    };

    pumpFor (50);
    // Events from building and showing the editor are dropped, so the counts below come only from
    // the three drags.
    host.events.clear(); // the set-up's own writes

    // The upper thumb goes from 1.0 to 0.5 on a 0 to 100 range: 0.5 × 100 gives an end near 50.
    dragThumb (editor, 1.0, 0.5);
    EXPECT_NEAR (p.getCurrentRange().end, 50.0f, 2.0f);
    EXPECT_NEAR ((float) state()["UnQ_Prop_CurrentRange_max"], p.getCurrentRange().end, 1e-4f);
    EXPECT_LE (p.getPlainValue(), p.getCurrentRange().end) << "the value follows into the range";

    // The lower thumb goes from 0.0 to 0.2: 0.2 × 100 gives a start near 20, while the full range
    // stays 0 to 100.
    dragThumb (editor, 0.0, 0.2);
    EXPECT_NEAR (p.getCurrentRange().start, 20.0f, 2.0f);
    EXPECT_NEAR ((float) state()["UnQ_Prop_CurrentRange_min"], p.getCurrentRange().start, 1e-4f);
    EXPECT_EQ (p.getMaxRange().start, 0.0f);
    EXPECT_EQ (p.getMaxRange().end, 100.0f);

    // The upper thumb pushed onto the lower one: the range stays at least 1 % of the full one wide.
    dragThumb (editor, editor.getRangeSlider().getMaxValue(), 0.0);
    // 1 % of the full width of 100 is 1; 0.99 leaves room for float error.
    EXPECT_GE (p.getCurrentRange().end - p.getCurrentRange().start, 0.99f);
    EXPECT_GE (p.getCurrentRange().start, 0.0f);
    // The slider shows proportions of the full range, so slider value × 100 must equal the range
    // ends in plain units.
    EXPECT_NEAR (editor.getRangeSlider().getMaxValue() * 100.0, p.getCurrentRange().end, 1e-3) << "the upper thumb shows where the range ends";
    EXPECT_NEAR (editor.getRangeSlider().getMinValue() * 100.0, p.getCurrentRange().start, 1e-3);

    // The slider's own set-up moves nothing.
    const auto before = p.getCurrentRange();
    // Setting the slider from code must not write a range back to the parameter.
    editor.getRangeSlider().setMinValue (0.0);
    EXPECT_EQ (p.getCurrentRange().start, before.start);

    // A narrowed range moves the value the host sees: each drag is one gesture of the user's.
    pumpFor (50);
    EXPECT_GT (host.count (ParameterHost::Event::value), 0);
    // There is one begin per drag, three drags in all.
    EXPECT_EQ (host.count (ParameterHost::Event::begin), 3);
    host.expectBalancedGestures();
}

TEST_F (ParameterEditorTest, AZeroToOneParameterNarrowsByTheScaleItOpenedWith)
{
    // Such a parameter's full range follows its current one; the thumbs still mean proportions of
    // the range the editor opened with, so a second drag does not narrow what the first one left.
    auto& p = makeParam ("Depth", { 0.0f, 1.0f });
    Stage stage (440, 420);
    auto& editor = stage.add (new ParameterEditor (&p), { 0, 0, 420, 400 });
    quenvar::uitest::TestWindow window (stage);

    // The first drag leaves the current end at 0.5.
    dragThumb (editor, 1.0, 0.5);
    EXPECT_NEAR (p.getCurrentRange().end, 0.5f, 0.02f);
    // The second drag goes to 0.75 and must give 0.75, not 0.5 × 0.75 = 0.375. That shows the
    // thumbs still scale by the range the editor opened with.
    dragThumb (editor, editor.getRangeSlider().getMaxValue(), 0.75);
    EXPECT_NEAR (p.getCurrentRange().end, 0.75f, 0.02f);
    EXPECT_NEAR (p.getCurrentRange().start, 0.0f, 1e-6f);
}

TEST_F (ParameterEditorTest, MonitorShowsTheNewestFirstAndSelectsByRow)
{
    // The row checks below rely on the shared store being empty when the test starts.
    ASSERT_EQ (shared->getRecentMidi().getNumPushed(), 0u) << "a fresh shared data";
    MidiParam p ("Learner", juce::NormalisableRange<float> (0.0f, 1.0f));
    Stage stage (440, 420);
    auto& editor = stage.add (new ParameterEditor (&p), { 0, 0, 420, 400 });
    quenvar::uitest::TestWindow window (stage);
    auto& monitor = editor.getMonitor();
    MouseDriver mouse (monitor);

    // Nothing received: every row is empty and a click selects nothing.
    EXPECT_EQ (rows (monitor), juce::StringArray ({ "-", "-", "-", "-", "-", "-", "-", "-", "-", "-" }));
    // y = 10 falls in the first row, which is empty here.
    mouse.click ({ 20, 10 });
    EXPECT_FALSE (monitor.getSelected().isController());

    // Five received: write index 5; the newest on top, the rows past them empty.
    for (int n = 1; n <= 5; ++n)
        push (juce::MidiMessage::controllerEvent (1, n, 10));
    // Five pushes into an empty store move the write index from 0 to 5.
    ASSERT_EQ (shared->getRecentMidi().getWriteIndex(), 5);
    {
        const juce::StringArray expected { cc (5), cc (4), cc (3), cc (2), cc (1), "-", "-", "-", "-", "-" };
        EXPECT_EQ (rows (monitor), expected);
    }
    // y = 7 × rowHeight + 5 lands in the eighth row, past the five messages.
    mouse.click ({ 20, 7 * MidiMonitor::rowHeight + 5 });
    EXPECT_FALSE (monitor.getSelected().isController()) << "an empty row selects nothing";

    // Twenty received: the write index is back at 0 and the newest is the last slot.
    for (int n = 6; n <= 20; ++n)
        push (juce::MidiMessage::controllerEvent (1, n, 10));
    // After twenty pushes the index has wrapped to 0. Only the ten newest, 20 down to 11, fit the
    // visible rows.
    ASSERT_EQ (shared->getRecentMidi().getWriteIndex(), 0);
    {
        const juce::StringArray expected { cc (20), cc (19), cc (18), cc (17), cc (16), cc (15), cc (14), cc (13), cc (12), cc (11) };
        EXPECT_EQ (rows (monitor), expected);
    }

    // The third row holds the third newest; "learn" maps it, with any device.
    mouse.click ({ 20, 2 * MidiMonitor::rowHeight + 5 });
    EXPECT_EQ (monitor.getSelected().getControllerNumber(), 18);
    MouseDriver (editor.getLearnButton()).click ({ 10, 10 });
    const auto mappings = p.getMappingsCopy();
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].message.getControllerNumber(), 18);
    // A mapping learned from the monitor is stored with an empty device name.
    EXPECT_TRUE (mappings[0].device.isEmpty());
    // The mapping is also written to the settings tree, under the parameter's identifier, then
    // "midiMap", as one "mapEntry" child.
    const auto stored = p.getSettingsTree().getChildWithName (p.getIdentifier()).getChildWithName ("midiMap");
    ASSERT_EQ (stored.getNumChildren(), 1);
    EXPECT_EQ (stored.getChild (0).getType().toString(), "mapEntry");
    EXPECT_EQ ((int) stored.getChild (0)["controllerNumber"], 18);
}

TEST_F (ParameterEditorTest, LearnTakesControllersAndNotesOnly)
{
    ASSERT_EQ (shared->getRecentMidi().getNumPushed(), 0u);
    struct Case
    {
        juce::MidiMessage message;
        // This is how many mappings learning should add: 0 for pitch wheel, program change and
        // aftertouch; 1 for note on, note off and controller.
        size_t mapped;
    };
    const Case cases[] = {
        { juce::MidiMessage::pitchWheel (1, 9000), 0 },
        { juce::MidiMessage::programChange (1, 5), 0 },
        { juce::MidiMessage::aftertouchChange (1, 60, 20), 0 },
        { juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90), 1 },
        { juce::MidiMessage::noteOff (3, 65), 1 },
        { juce::MidiMessage::controllerEvent (2, 7, 100), 1 },
    };

    Stage stage (440, 420);
    quenvar::uitest::TestWindow window (stage);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.getDescription().toStdString());
        // Each case gets a fresh parameter, so the mapping count reflects that case alone.
        MidiParam p ("Learner", juce::NormalisableRange<float> (0.0f, 1.0f));
        auto& editor = stage.add (new ParameterEditor (&p), { 0, 0, 420, 400 });
        push (c.message);
        // The message just pushed is the newest and sits in the top row, hit at y = 5.
        MouseDriver (editor.getMonitor()).click ({ 20, 5 });
        MouseDriver (editor.getLearnButton()).click ({ 10, 10 });
        EXPECT_EQ (p.getMappingsCopy().size(), c.mapped);
        // The editor is removed and deleted within the pass, before p, a loop local, goes out of
        // scope. This also leaves only the next case's editor on the stage.
        stage.removeChildComponent (&editor);
        delete &editor;
    }
}

TEST_F (ParameterEditorTest, AMappingRowClickTogglesItsFineMode)
{
    MidiParam p ("Fine", juce::NormalisableRange<float> (0.0f, 1.0f));
    // Two mappings are added, controller 20 then note 48, which become list rows 0 and 1.
    p.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 0), {}));
    p.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), {}));
    Stage stage (440, 420);
    auto& editor = stage.add (new ParameterEditor (&p), { 0, 0, 420, 400 });
    quenvar::uitest::TestWindow window (stage);
    auto& list = editor.getMapList();

    // This finds the stored entry by its "number" attribute and reads its "fine" flag. If no entry
    // matches, it returns false.
    const auto storedFine = [&] (int number) {
        for (auto entry : p.getSettingsTree().getChildWithName (p.getIdentifier()).getChildWithName ("midiMap"))
            if ((int) entry["number"] == number)
                return (bool) entry["fine"];
        return false;
    };
    // The row's text colour: green pixels on a fine row, white ones on the others.
    const auto rowColour = [&] (int row) {
        const auto image = list.createComponentSnapshot (list.getLocalBounds());
        int green = 0, white = 0;
        // Rows are 22 px apart starting at y = 2. Row r is scanned from 2 + 22r for 20 lines,
        // skipping 4 px at each side.
        for (int y = 2 + row * 22; y < 2 + row * 22 + 20; ++y)
            for (int x = 4; x < image.getWidth() - 4; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                green += c.getGreen() > 100 && c.getRed() < 60 && c.getBlue() < 60;
                white += c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200;
            }
        // "green" needs more than 5 green pixels and no white ones, and "white" the reverse.
        // Anything else, such as a row with both, is "mixed".
        return green > 5 && white == 0 ? "green" : (white > 5 && green == 0 ? "white" : "mixed");
    };

    MouseDriver mouse (list);
    EXPECT_STREQ (rowColour (0), "white");
    // y = 10 hits row 0, so the controller-20 mapping turns fine, both in the copy and in the
    // stored tree.
    mouse.click ({ 30, 10 });
    EXPECT_TRUE (p.getMappingsCopy()[0].fine);
    EXPECT_TRUE (storedFine (20));
    EXPECT_STREQ (rowColour (0), "green");
    EXPECT_STREQ (rowColour (1), "white");
    EXPECT_FALSE (p.getMappingsCopy()[1].fine);

    mouse.click ({ 30, 22 + 10 });
    EXPECT_TRUE (p.getMappingsCopy()[1].fine);
    mouse.click ({ 30, 10 });
    EXPECT_FALSE (p.getMappingsCopy()[0].fine);
    EXPECT_FALSE (storedFine (20));
    EXPECT_STREQ (rowColour (0), "white");

    // Below the last mapping nothing changes.
    mouse.click ({ 30, 3 * 22 + 5 });
    EXPECT_FALSE (p.getMappingsCopy()[0].fine);
    EXPECT_TRUE (p.getMappingsCopy()[1].fine);
}

TEST_F (ParameterEditorTest, AfterItsModulatorWentTheEditorDoesNothing)
{
    quenvar::test::TestModule module;
    module.params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
    module.setAsMasterProcessor (true);
    module.registerParameters();
    module.prepareToPlay (48000.0, 256);
    // addMod returns the base type. The cast checks that it built a wave generator, whose
    // freqParam the editor is opened on.
    auto* lfo = dynamic_cast<WaveGenMod*> (module.addMod (ModType::lfo));
    ASSERT_NE (lfo, nullptr);
    // The weak reference turns null once freqParam is destroyed, which is how the loop below
    // detects that it is gone.
    juce::WeakReference<MidiParam> freq (&lfo->freqParam);

    push (juce::MidiMessage::controllerEvent (1, 30, 64));
    Stage stage (440, 420);
    auto& editor = stage.add (new ParameterEditor (freq.get()), { 0, 0, 420, 400 });
    quenvar::uitest::TestWindow window (stage);
    // A mapping is added after the editor opened, so the map list has a row to click later.
    lfo->freqParam.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 31, 0), {}));

    // The modulator is cleared: once the audio side and the release pool let go, its
    // parameters are gone.
    ASSERT_EQ (module.getMods().size(), 2);
    module.removeMod (1);
    juce::MidiBuffer midi;
    // This processes up to 50 blocks, releasing unused objects and pumping messages each time,
    // until the parameter is freed.
    for (int i = 0; i < 50 && freq.get() != nullptr; ++i)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        module.processBlock (buffer, midi);
        module.getReleasePool().releaseUnused();
        pumpFor (10);
    }
    ASSERT_EQ (freq.get(), nullptr);

    // Every control of the editor now does nothing (and touches nothing that went).
    dragThumb (editor, 1.0, 0.3);
    MouseDriver (editor.getMonitor()).click ({ 20, 5 });
    MouseDriver (editor.getLearnButton()).click ({ 10, 10 });
    MouseDriver (editor.getMapList()).click ({ 30, 10 });
    // learnSelected is called directly as well, not only through the learn button.
    editor.learnSelected();
    EXPECT_TRUE (editor.createComponentSnapshot (editor.getLocalBounds()).isValid());
    // This lets any messages posted by the clicks above run while the parameter is gone.
    pumpFor (150);
}

TEST_F (ParameterEditorTest, Screenshot)
{
    auto& p = makeParam ("Cutoff", { 20.0f, 20000.0f });
    p.setUnits ("Hz");
    // The current range is narrowed to 200–8000 within the full 20–20000.
    p.setCurrentRange (200.0f, 8000.0f);
    // Seven messages go in, oldest first, so controller 74 with value 99 ends up in the top row.
    for (const auto& m : { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOff (1, 60),
                           juce::MidiMessage::controllerEvent (1, 74, 12), juce::MidiMessage::controllerEvent (1, 74, 40),
                           juce::MidiMessage::pitchWheel (1, 9000), juce::MidiMessage::controllerEvent (2, 1, 90),
                           juce::MidiMessage::controllerEvent (1, 74, 99) })
        push (m);
    p.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 0), {}));
    p.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), {}));
    // The controller-74 mapping is made fine, so the picture shows both kinds of mapping row.
    p.setFine (juce::MidiMessage::controllerEvent (1, 74, 0), true);

    Stage stage (560, 560);
    auto* window = new SettingsWindow ("Parameter", new ParameterEditor (&p), 1.25f);
    stage.addAndMakeVisible (window);
    window->setTopLeftPosition (4, 4);
    quenvar::uitest::TestWindow shown (stage);
    // The window wraps the editor, and the monitor is reached through the window's content.
    auto* editor = dynamic_cast<ParameterEditor*> (window->getContent());
    ASSERT_NE (editor, nullptr);

    // The user picks the newest controller 74 row: every row of that controller lights up.
    auto& monitor = editor->getMonitor();
    // y = 5 picks the top row, the newest message, which is controller 74.
    MouseDriver (monitor).click ({ 20, 5 });
    EXPECT_EQ (monitor.getSelected().getControllerNumber(), 74);
    pumpFor (150);
    // The snapshot of the whole window is saved as an image. The test only checks that the save
    // succeeds.
    EXPECT_TRUE (quenvar::uitest::saveImage (window->createComponentSnapshot (window->getLocalBounds()), "parameter-editor.png"));
}
