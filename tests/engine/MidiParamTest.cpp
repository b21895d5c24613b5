/*
 * Tests MidiParam, a host-facing parameter that keeps its state in a value object it can share
 * with proxy parameters. The tests cover construction and sharing, then the write path with its
 * inversion, quantisation, modulation and ranges. They also cover which writes notify value-object
 * listeners, host listeners and onValueChange, and how gestures, key mapping and the enabled state
 * behave. The last tests write from other threads while the message thread keeps working.
 * Asynchronous effects are checked by pumping the message loop with pumpUntil or pumpFor, and the
 * fixture resets the static reportGesturesDirectly after every test so one test's setting cannot
 * leak into the next.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"

#include "engine/MidiParam.h"
#include "ui/DisplayWindow.h"

#include <thread>

using quenvar::test::ChangeCounter;
using quenvar::test::linearRange;
using quenvar::test::ParameterHost;

namespace
{
class MidiParamTest : public QuenvarTest
{
protected:
    void TearDown() override
    {
        // reportGesturesDirectly is static and shared by every MidiParam, so it is set back to
        // true here after a test has turned it off.
        MidiParam::reportGesturesDirectly = true;
        QuenvarTest::TearDown();
    }
};

// Records each normalised value reported to JUCE parameter listeners and ignores gesture calls, so
// a test can count host notifications and read the values sent.
struct HostValueListener : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float v) override { values.push_back (v); }
    void parameterGestureChanged (int, bool) override {}
    std::vector<float> values;
};

// Counts change callbacks from a value object, so a test can tell whether a write reached it.
struct VoCounter : ParameterValueObject::Listener
{
    void valueObjectChanged (ParameterValueObject&) override { ++count; }
    int count = 0;
};
} // namespace

TEST_F (MidiParamTest, ConstructionNamesIdentifiesAndSharesValueObjects)
{
    // The identifier drops the space and hyphen of the name, while the display name, getName at
    // any length and the parameter ID keep it as given.
    MidiParam p ("Filter Cut-off", linearRange (20.0f, 200.0f));
    EXPECT_EQ (p.getIdentifier(), "FilterCutoff");
    EXPECT_EQ (p.getDisplayName(), "Filter Cut-off");
    EXPECT_EQ (p.getName (4), "Filter Cut-off"); // whatever length is asked
    EXPECT_EQ (p.getParameterID(), "Filter Cut-off");
    EXPECT_EQ (p.getMaxRange().start, 20.0f);

    p.persistenceMode = PersistenceMode::stateAndSettings;
    // A parameter built from another one with an empty name shares its value object and takes its
    // identifier, display name and persistence mode.
    MidiParam proxy ("", &p);
    EXPECT_EQ (proxy.getValueObject(), p.getValueObject());
    EXPECT_EQ (proxy.getIdentifier(), "FilterCutoff");
    EXPECT_EQ (proxy.persistenceMode, PersistenceMode::stateAndSettings);
    EXPECT_EQ (proxy.getDisplayName(), "Filter Cut-off");

    // Built from nullptr, it still owns a value object, so callers can dereference it, but it
    // reports "invalid" and is disabled.
    MidiParam orphan (nullptr);
    EXPECT_EQ (orphan.getIdentifier(), "invalid");
    ASSERT_NE (orphan.getValueObject(), nullptr);
    EXPECT_FALSE (orphan.isEnabled());

    // A change through the proxy is one change.
    proxy.setNormalisedValue (0.5f, Notify::yes, 0.0);
    // 0.5 over 20..200 gives 20 + 0.5 * 180 = 110, seen through the source parameter because the
    // value object is shared.
    EXPECT_FLOAT_EQ (p.getPlainValue(), 110.0f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.5f);
}

TEST_F (MidiParamTest, FirstEqualWriteIsProcessedOncePerValueObject)
{
    MidiParam p ("a", linearRange (10.0f, 20.0f));
    MidiParam proxy ("b", &p);
    // A plain value of 0 lies outside 10..20, which shows that no write has reached the value
    // object yet.
    EXPECT_EQ (p.getPlainValue(), 0.0f); // nothing written yet

    // Even though 0 equals the stored host value, the first write is processed and maps to the
    // range start, 10.
    p.setNormalisedValue (0.0f, Notify::yes, 0.0); // equal to the host value, first time: processed
    EXPECT_EQ (p.getPlainValue(), 10.0f);

    // The plain value is changed directly and silently. The next two writes of 0 match the host
    // value already seen and are dropped, the one through the proxy as well, because the
    // first-write state belongs to the shared value object.
    p.getValueObject()->setPlainValue (15.0f, Notify::no);
    p.setNormalisedValue (0.0f, Notify::yes, 0.0);     // later equal writes do nothing
    proxy.setNormalisedValue (0.0f, Notify::yes, 0.0); // also through another parameter
    EXPECT_EQ (p.getPlainValue(), 15.0f);

    p.setNormalisedValue (1.0f, Notify::yes, 0.0);
    EXPECT_EQ (p.getPlainValue(), 20.0f);
}

TEST_F (MidiParamTest, InvertedWritesAreMirrored)
{
    MidiParam p ("inv", linearRange (0.0f, 1.0f));
    p.setInverted (true);
    // When inverted, the value object stores 1 - 0.2 = 0.8 and the plain value follows it, while
    // getValue still reports the host's 0.2.
    p.setNormalisedValue (0.2f, Notify::yes, 0.0);
    EXPECT_FLOAT_EQ (p.getValueObject()->normalisedValue.load(), 0.8f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.2f);
    EXPECT_FLOAT_EQ (p.getPlainValue(), 0.8f);
    EXPECT_TRUE (p.isOrientationInverted());
}

TEST_F (MidiParamTest, WritePathQuantisesSnapsAndModulates)
{
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> setup;
        float write, expectedPlain, expectedNormalised;
    };

    // Traced over 0..100. Integer quantisation rounds 25.5 to 26. A modulation offset of 0.25
    // moves 0.5 to 0.75, which is 75. An offset of 0.8 clamps at 1, which is 100. With a current
    // range of 20..60, 0.9 maps to 90 over the full range and is clamped to 60. An interval of 10
    // snaps 26 to 30. In the modulated, clamped and current-range cases the stored normalised
    // value stays the value written.
    const std::vector<Case> cases = {
        { "plain", [] (MidiParam&) {}, 0.25f, 25.0f, 0.25f },
        { "integer", [] (MidiParam& p) { p.setQIndex (6); }, 0.255f, 26.0f, 0.26f },
        { "modulated", [] (MidiParam& p) { p.setModulationOffset (0.25f); }, 0.5f, 75.0f, 0.5f },
        { "offset clamps", [] (MidiParam& p) { p.setModulationOffset (0.8f); }, 0.5f, 100.0f, 0.5f },
        { "current range", [] (MidiParam& p) { p.setCurrentRange (20.0f, 60.0f); }, 0.9f, 60.0f, 0.9f },
        { "interval", [] (MidiParam& p) {
             // A range edited in place is published for the write path once done.
             p.getValueObject()->getMaxRange().interval = 10.0f;
             p.getValueObject()->publishRanges();
         },
          0.26f, 30.0f, 0.3f },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("p", linearRange (0.0f, 100.0f));
        c.setup (p);
        p.setNormalisedValue (c.write, Notify::yes, 0.0);
        // Each case builds a fresh parameter, so setups never add up across cases.
        EXPECT_NEAR (p.getPlainValue(), c.expectedPlain, 1.0e-4f) << c.what;
        EXPECT_NEAR (p.getValueObject()->normalisedValue.load(), c.expectedNormalised, 1.0e-5f) << c.what;
    }

    // Scale quantisation on a pitch parameter: -7.5 is truncated to -7, the fifth of the octave below.
    MidiParam pitch ("pitch", linearRange (-24.0f, 24.0f));
    pitch.setRangeSet (2, linearRange (-24.0f, 24.0f));
    pitch.setPitchQIndex (2741);
    // 16.5 / 48 of the 48-wide range lands on -24 + 16.5 = -7.5 before scale quantisation.
    pitch.setNormalisedValue (16.5f / 48.0f, Notify::yes, 0.0);
    EXPECT_FLOAT_EQ (pitch.getPlainValue(), -7.0f);

    // Beats: straight quantisation of a third of a measure gives a quarter.
    MidiParam beat ("beat", linearRange (0.0f, 1.0f));
    beat.setQIndex (3);
    // The normalised value is chosen so that over a span from 0.015625 to 4 it lands on 0.3, and
    // quantisation then gives 0.25.
    beat.setNormalisedValue ((0.3f - 0.015625f) / (4.0f - 0.015625f), Notify::yes, 0.0);
    EXPECT_FLOAT_EQ (beat.getPlainValue(), 0.25f);
}

TEST_F (MidiParamTest, AWriteThatQuantisesToTheCurrentValueSendsNoNotification)
{
    MidiParam p ("steps", linearRange (0.0f, 10.0f));
    p.setQIndex (6);
    // 0.3 over 0..10 is 3, already a whole step, so this write sets the starting point before any
    // listener is attached.
    p.setNormalisedValue (0.3f, Notify::yes, 0.0);
    ASSERT_FLOAT_EQ (p.getPlainValue(), 3.0f);

    VoCounter vo;
    p.getValueObject()->addListener (&vo);
    HostValueListener host;
    p.addListener (&host);
    int callbacks = 0;
    p.onValueChange = [&] { ++callbacks; };

    // 3.1 quantises back to 3, the value already held, so the write counts as no change and
    // nothing is notified.
    p.setNormalisedValue (0.31f, Notify::yes, 0.0); // still 3
    EXPECT_FLOAT_EQ (p.getPlainValue(), 3.0f);
    EXPECT_EQ (vo.count, 0);
    EXPECT_TRUE (host.values.empty());
    EXPECT_EQ (callbacks, 0);

    p.setNormalisedValue (0.52f, Notify::yes, 0.0);
    EXPECT_FLOAT_EQ (p.getPlainValue(), 5.0f);
    EXPECT_EQ (vo.count, 1);
    ASSERT_EQ (host.values.size(), 1u);
    // 5.2 quantises to 5, and the host receives the normalised value of the quantised plain value,
    // 0.5, not the 0.52 written.
    EXPECT_FLOAT_EQ (host.values[0], 0.5f);
    EXPECT_EQ (callbacks, 1);

    // The listeners are locals declared after p and are destroyed first, so they are detached here
    // to leave p holding no dangling pointers.
    p.removeListener (&host);
    p.getValueObject()->removeListener (&vo);
}

TEST_F (MidiParamTest, AcceptedWritesStoreTheHostValueAndNotify)
{
    MidiParam p ("p", linearRange (0.0f, 1.0f));
    ChangeCounter changes (p);
    HostValueListener host;
    p.addListener (&host);
    int callbacks = 0;
    p.onValueChange = [&] { ++callbacks; };

    p.setNormalisedValue (0.4f, Notify::yes, 0.0);
    // The accepted host value is also written to the "value" property of paramState.
    EXPECT_DOUBLE_EQ ((double) p.paramState.getProperty ("value"), (double) 0.4f);
    EXPECT_EQ (callbacks, 1);
    EXPECT_EQ (host.values.size(), 1u);
    // The change broadcast is asynchronous and only arrives once the message loop has run.
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));

    // A host write notifies nobody but still records the value and runs the callback.
    p.setValue (0.7f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.7f);
    EXPECT_DOUBLE_EQ ((double) p.paramState.getProperty ("value"), (double) 0.7f);
    EXPECT_EQ (callbacks, 2);
    // Host listeners still hold the single earlier value, because a write that comes from the host
    // is not reported back to it.
    EXPECT_EQ (host.values.size(), 1u);
    p.removeListener (&host);
}

TEST_F (MidiParamTest, HostWritesAreIgnoredDuringAGesture)
{
    MidiParam p ("p", linearRange (0.0f, 1.0f));
    p.beginGesture();
    // During a gesture a host write is ignored and the value stays at its initial 0.
    p.setValue (0.9f);
    EXPECT_EQ (p.getValue(), 0.0f);
    p.endGesture();
    p.setValue (0.9f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.9f);
}

TEST_F (MidiParamTest, NumberOfStepsAndDiscreteness)
{
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> setup;
        float start, end, interval;
        int steps;
        bool discrete, boolean;
    };
    // Quantisation index 6 gives one step per whole unit, so 0..1 has 2 steps and is boolean, and
    // -24..24 has 49. Beat and scale quantisation report 32767 steps and count as discrete. An
    // interval of 0.5 over 0..10 gives 21 steps without being discrete, and a continuous range
    // falls back to the JUCE default.
    const std::vector<Case> cases = {
        { "switch", [] (MidiParam& p) { p.setQIndex (6); }, 0.0f, 1.0f, 0.0f, 2, true, true },
        { "integer pitch", [] (MidiParam& p) { p.setQIndex (6); }, -24.0f, 24.0f, 0.0f, 49, true, false },
        { "beats", [] (MidiParam& p) { p.setQIndex (3); }, 0.0f, 1.0f, 0.0f, 32767, true, false },
        { "scale", [] (MidiParam& p) { p.setPitchQIndex (2741); }, 0.0f, 1.0f, 0.0f, 32767, true, false },
        { "stepped", [] (MidiParam&) {}, 0.0f, 10.0f, 0.5f, 21, false, false },
        { "continuous", [] (MidiParam&) {}, 0.0f, 10.0f, 0.0f, juce::AudioProcessor::getDefaultNumParameterSteps(), false, false },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("p", linearRange (c.start, c.end, c.interval));
        c.setup (p);
        EXPECT_EQ (p.getNumSteps(), c.steps) << c.what;
        EXPECT_EQ (p.isDiscrete(), c.discrete) << c.what;
        EXPECT_EQ (p.isBoolean(), c.boolean) << c.what;
    }
}

TEST_F (MidiParamTest, CurrentRangeSkewUnitsAndTexts)
{
    MidiParam p ("p", linearRange (0.0f, 1.0f));
    p.setNormalisedValue (0.5f, Notify::yes, 0.0);
    // A current range reaching beyond the full range widens the full range too.
    p.setCurrentRange (0.0f, 100.0f);
    EXPECT_EQ (p.getMaxRange().end, 100.0f);
    EXPECT_EQ (p.getCurrentRange().end, 100.0f);

    p.setCurrentRange (10.0f, 40.0f); // inside the full range: only the current range narrows
    EXPECT_EQ (p.getMaxRange().end, 100.0f);
    EXPECT_EQ (p.getCurrentRange().start, 10.0f);
    EXPECT_FLOAT_EQ (p.getPlainValue(), 10.0f); // 0.5 is moved into 10..40

    MidiParam s ("s", linearRange (0.0f, 100.0f));
    s.setNormalisedValue (0.5f, Notify::yes, 0.0);
    // Skew 0.5 maps the unchanged host value 0.5 to 100 * 0.5^2 = 25.
    s.setSkew (0.5f); // the host value stays, the plain value moves
    EXPECT_FLOAT_EQ (s.getValue(), 0.5f);
    EXPECT_NEAR (s.getPlainValue(), 25.0f, 1.0e-3f);
    // The skew is recomputed so that a host value of 0.5 lands on plain 10, and applySkew turns
    // that point (0.1 of the range) back into about 0.5.
    s.setSkewForCentre (10.0f);
    EXPECT_FLOAT_EQ (s.getValue(), 0.5f);
    EXPECT_NEAR (s.getPlainValue(), 10.0f, 1.0e-3f);
    EXPECT_NEAR (s.applySkew (0.1f), 0.5f, 1.0e-3f);

    // "meas" is refused while there is no range set 1, and the label stays empty. It is accepted
    // once such a set exists.
    s.setUnits ("meas"); // no beat set yet
    EXPECT_EQ (s.getLabel(), "");
    s.setUnits ("%");
    EXPECT_EQ (s.getLabel(), "%");
    s.setRangeSet (1, linearRange (0.25f, 4.0f));
    s.setUnits ("meas");
    EXPECT_EQ (s.getLabel(), "meas");

    EXPECT_EQ (s.getCurrentValueAsText(), "10.00");
    // Parsing reads the leading number and ignores the trailing unit text.
    EXPECT_EQ (s.getValueForText ("12.5 Hz"), 12.5f);
    // Normalised 1 is shown as 100, the end of p's full range, not of its 10..40 current range.
    EXPECT_EQ (p.getText (1.0f, 10), "100");
    // The MIDI value truncates the host value times 127.
    EXPECT_EQ (p.getMidiValue(), (int) (p.getValue() * 127.0f));
}

TEST_F (MidiParamTest, DirectGesturesReachTheHostBalanced)
{
    ParameterHost host;
    auto& p = host.add (new MidiParam ("p", linearRange (0.0f, 1.0f)));

    // The second begin is absorbed: gestureCount reaches 1, not 2, and the host sees one begin,
    // one value and one end, in order.
    p.beginGesture();
    p.beginGesture();
    EXPECT_TRUE (p.isInGesture());
    EXPECT_EQ (p.getValueObject()->gestureCount.load(), 1);
    p.setNormalisedValue (0.6f, Notify::yes, 0.0);
    p.endGesture();
    p.endGesture();
    EXPECT_FALSE (p.isInGesture());

    ASSERT_EQ (host.events.size(), 3u);
    EXPECT_EQ (host.events[0].kind, ParameterHost::Event::begin);
    EXPECT_EQ (host.events[1].kind, ParameterHost::Event::value);
    EXPECT_EQ (host.events[2].kind, ParameterHost::Event::end);
}

TEST_F (MidiParamTest, WithoutDirectReportingGesturesArePostedAndEndedByTimer)
{
    // With direct reporting off, gesture begins are posted to the message thread and gesture ends
    // are left to a timer.
    MidiParam::reportGesturesDirectly = false;
    ParameterHost host;
    auto& p = host.add (new MidiParam ("p", linearRange (0.0f, 1.0f)));

    p.beginGesture();
    EXPECT_EQ (host.count (ParameterHost::Event::begin), 0); // not from the caller
    EXPECT_TRUE (pumpUntil ([&] { return host.count (ParameterHost::Event::begin) == 1; }));

    for (int i = 1; i <= 5; ++i)
    {
        p.setNormalisedValue (0.1f * (float) i, Notify::yes, 0.0);
        pumpFor (5);
    }

    // lastSetTime is taken from the last write, because the end must come at least 100 ms after
    // it.
    const auto lastWrite = p.lastSetTime.load();
    p.endGesture();

    juce::uint32 endedAt = 0;
    // endedAt is caught on the first pump in which the end appears, so the measured delay is close
    // to when it actually arrived.
    EXPECT_TRUE (pumpUntil ([&] {
        if (host.count (ParameterHost::Event::end) > 0 && endedAt == 0)
            endedAt = juce::Time::getMillisecondCounter();
        return endedAt != 0;
    },
                            3000));

    EXPECT_GE (endedAt - lastWrite, 100u); // never before 100 ms after the last write
    pumpFor (200);
    // Extra pumping shows that the timer does not send a second begin or end, and that every one
    // of the five writes reached the host.
    EXPECT_EQ (host.count (ParameterHost::Event::begin), 1);
    EXPECT_EQ (host.count (ParameterHost::Event::end), 1);
    EXPECT_EQ (host.count (ParameterHost::Event::value), 5);
}

TEST_F (MidiParamTest, KeyLearnPressAndRelease)
{
    MidiParam p ("key", linearRange (0.0f, 1.0f));
    const juce::KeyPress a ('a');

    // A press on a parameter with no mapped key and no learning under way is not handled.
    EXPECT_FALSE (p.handleKeyPress (a, MidiParam::KeyAction::pressed)); // nothing mapped
    p.setWaitingForKey (true);
    const auto notices = DisplayWindow::getNumLiveWindows();
    // While learning, a press maps the key, ends learning, opens one notice window and saves the
    // key's description in the settings tree under the parameter's identifier.
    EXPECT_TRUE (p.handleKeyPress (a, MidiParam::KeyAction::pressed));
    EXPECT_FALSE (p.isWaitingForKey());
    EXPECT_EQ (p.getMappedKey(), a);
    EXPECT_TRUE (p.isMapped());
    EXPECT_EQ (DisplayWindow::getNumLiveWindows(), notices + 1);
    EXPECT_EQ (p.getSettingsTree().getChildWithName (p.getIdentifier()).getProperty ("mappedKey").toString(),
               a.getTextDescription());

    struct Step
    {
        juce::KeyPress key;
        MidiParam::KeyAction action;
        bool handled;
        float value;
    };
    constexpr auto pressed = MidiParam::KeyAction::pressed, released = MidiParam::KeyAction::released;
    // In momentary mode a press sets 1 and a release sets 0. Shift+a matches because the key code
    // is the same, while b is not handled and leaves the value unchanged.
    const Step continuous[] = {
        { a, pressed, true, 1.0f },
        { a, released, true, 0.0f },
        { juce::KeyPress ('a', juce::ModifierKeys::shiftModifier, 0), pressed, true, 1.0f }, // same key code
        { juce::KeyPress ('b'), pressed, false, 1.0f },
    };

    for (const auto& s : continuous)
    {
        EXPECT_EQ (p.handleKeyPress (s.key, s.action), s.handled);
        EXPECT_FLOAT_EQ (p.getValue(), s.value);
    }
    // Key handling leaves no gesture open.
    EXPECT_FALSE (p.isInGesture());

    // A key with modifiers needs them.
    MidiParam ctrl ("ctrl", linearRange (0.0f, 1.0f));
    ctrl.setMappedKey (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    // A mapping with a modifier does not match a press without that modifier.
    EXPECT_FALSE (ctrl.handleKeyPress (a, MidiParam::KeyAction::pressed));

    // Toggle: presses flip, releases are handled without effect.
    MidiParam t ("toggle", linearRange (0.0f, 1.0f));
    t.buttonMode = ButtonMode::toggle;
    t.setMappedKey (a);
    // In toggle mode each press flips the value. Releases are handled but change nothing.
    const Step toggle[] = { { a, pressed, true, 1.0f }, { a, released, true, 1.0f }, { a, pressed, true, 0.0f }, { a, released, true, 0.0f } };
    for (const auto& s : toggle)
    {
        EXPECT_EQ (t.handleKeyPress (s.key, s.action), s.handled);
        EXPECT_FLOAT_EQ (t.getValue(), s.value);
    }
}

TEST_F (MidiParamTest, EnabledFollowsTheValueAndGesture)
{
    MidiParam p ("p", linearRange (0.0f, 1.0f));
    ChangeCounter changes (p);
    EXPECT_TRUE (p.isEnabled());
    p.setEnabled (false);
    EXPECT_FALSE (p.isEnabled());
    // Starting a gesture enables a disabled parameter, and the enabled change is broadcast
    // asynchronously.
    p.beginGesture();
    EXPECT_TRUE (p.isEnabled());
    p.endGesture();
    EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; }));
}

TEST_F (MidiParamTest, EnablingReachesTheWidgetsOfEveryParameterSharingTheValue)
{
    MidiParam p ("p", linearRange (0.0f, 1.0f));
    MidiParam proxy ("", &p);
    // Messages pending from construction are drained first, so they are not counted as reactions
    // to setEnabled.
    pumpFor (20);
    ChangeCounter proxyChanges (proxy);

    // The enabled state lives in the shared value object, so the proxy reports it and its own
    // broadcaster fires.
    p.setEnabled (false);
    EXPECT_FALSE (proxy.isEnabled());
    EXPECT_TRUE (pumpUntil ([&] { return proxyChanges.count > 0; })) << "the proxy's widgets hear of it";

    // Setting what it already is tells no one.
    pumpFor (20);
    proxyChanges.count = 0;
    p.setEnabled (false);
    pumpFor (50);
    EXPECT_EQ (proxyChanges.count, 0);

    p.setEnabled (true);
    EXPECT_TRUE (proxy.isEnabled());
    EXPECT_TRUE (pumpUntil ([&] { return proxyChanges.count > 0; }));
}

TEST_F (MidiParamTest, HostWritesFromTheAudioThreadFinishOnTheMessageThread)
{
    MidiParam p ("p", linearRange (0.0f, 1.0f));
    // Called before the audio thread writes, so that host writes from that thread can hand their
    // follow-up work to the message thread.
    p.prepareForHostWrites();

    HostValueListener host;
    p.addListener (&host);
    int callbacks = 0;
    bool allOnMessageThread = true;
    p.onValueChange = [&] {
        ++callbacks;
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    };

    std::thread audio ([&] {
        for (const float v : { 0.25f, 0.5f, 0.75f })
            p.setValue (v);
    });
    audio.join();

    // The value itself changed at once.
    EXPECT_FLOAT_EQ (p.getValue(), 0.75f);

    // Each of the three writes produces its own callback, all of them on the message thread, and
    // paramState ends with the last value.
    EXPECT_TRUE (pumpUntil ([&] { return callbacks == 3; }));
    EXPECT_TRUE (allOnMessageThread);
    EXPECT_DOUBLE_EQ ((double) p.paramState.getProperty ("value"), (double) 0.75f);
    EXPECT_TRUE (host.values.empty()) << "the host is not told about its own writes";
    EXPECT_FALSE (p.isInGesture());
    p.removeListener (&host);
}

TEST_F (MidiParamTest, RangesRewrittenWhileAnotherThreadWritesAreNeverSeenTorn)
{
    // The message thread switches the range between two intervals while a host's audio thread
    // writes values and reads the range: every write lands inside one interval or the other,
    // never in a range made of one's start and the other's end.
    MidiParam p ("p", linearRange (0.0f, 1.0f));

    std::atomic<bool> running { true };
    std::atomic<int> writes { 0 }, torn { 0 };
    std::thread audio ([&] {
        // Setting 0.25 or 0.75 lands on 0.25 or 0.75 in 0..1, and on 1250 or 1750 in 1000..2000.
        // Any other plain value means a mixed range was used.
        const auto inside = [] (float plain) {
            for (const float expected : { 0.25f, 0.75f, 1250.0f, 1750.0f })
                if (std::abs (plain - expected) < 1.0e-3f)
                    return true;
            return false;
        };

        // The writer keeps going while the switching runs, and makes at least 1000 writes in any
        // case.
        for (int i = 0; running.load() || i < 1000; ++i)
        {
            p.setValue ((i & 1) != 0 ? 0.25f : 0.75f);
            const auto range = p.getMaxRange();
            // The range read back must be one of the two ranges whole, never the start of one with
            // the end of the other.
            const auto consistent = (range.start == 0.0f && range.end == 1.0f) || (range.start == 1000.0f && range.end == 2000.0f);
            if (! inside (p.getPlainValue()) || ! consistent)
                torn.fetch_add (1);
            writes.fetch_add (1);
        }
    });

    // The switching goes on until the writer has run beside it, however late a busy machine lets
    // the writer start (a minute at most).
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    // At least 20000 switches are made, and the switching continues until the writer has managed
    // 2000 writes or the deadline passes.
    for (int i = 0; i < 20000 || (writes.load() < 2000 && juce::Time::getMillisecondCounter() < end); ++i)
    {
        if ((i & 1) != 0)
            p.setRange (0.0f, 1.0f);
        else
            p.setRange (1000.0f, 2000.0f);
    }
    running = false;
    audio.join();

    EXPECT_GT (writes.load(), 1000);
    EXPECT_EQ (torn.load(), 0);
}

TEST_F (MidiParamTest, WeakReferencesMadeOnSeveralThreadsAtOnceAllLetGoWithTheParameter)
{
    // Host threads make a fresh parameter's first weak references at the same moment (setValue
    // posts its effects through one, and so do gestures): every reference must see the parameter
    // go, and the effects posted before it went must find nothing.
    constexpr int numThreads = 6;
    // The race around creating the first weak references is rare, so it is repeated over 300 fresh
    // parameters.
    for (int round = 0; round < 300; ++round)
    {
        auto param = std::make_unique<MidiParam> ("p", linearRange (0.0f, 1.0f));
        std::vector<juce::WeakReference<MidiParam>> references (numThreads);
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < numThreads; ++t)
            threads.emplace_back ([&, t] {
                // The spin barrier releases all six threads together, so their first weak
                // references and writes overlap.
                ready.fetch_add (1);
                while (ready.load() < numThreads)
                    std::this_thread::yield();
                references[(size_t) t] = param.get();
                param->setValue (0.1f * (float) (t + 1));
            });
        for (auto& thread : threads)
            thread.join();

        // Destroying the parameter must turn every reference taken on any thread into nullptr.
        param.reset();
        for (int t = 0; t < numThreads; ++t)
            ASSERT_EQ (references[(size_t) t].get(), nullptr) << "round " << round << ", thread " << t;
        // Running the loop delivers what the writes posted after the parameter is gone, and those
        // messages must find nothing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
