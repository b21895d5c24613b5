/*
 * Tests how MidiParam saves, restores and shares its value: round trips through writeState and
 * readState, the fallbacks readState applies to missing or out-of-bounds stored data, the settings
 * tree, proxies built on a source parameter, parameter creation and menus in ObjectWithParamArray,
 * links from a nested parameter to a master module's proxy, and the order LoadStamp imposes
 * between loads and host writes. State is written under a juce::ValueTree child named after the
 * parameter and read back into a second parameter built the same way. Change messages arrive
 * asynchronously, so each count is checked through pumpUntil, which lets them be delivered first.
 */
#include "tests/common/QuenvarTest.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/engine/TestModule.h"

#include "engine/LoadStamp.h"
#include "engine/MidiParam.h"
#include "engine/ObjectWithParamArray.h"

#include <limits>

using juce::MidiMessage;
using quenvar::test::ChangeCounter;
using quenvar::test::linearRange;
using quenvar::test::TestModule;

namespace
{
// The fixture adds nothing of its own; every test here runs with the setup of QuenvarTest.
class ParamStateTest : public QuenvarTest
{
};

/** A parameter as a module builds it: plain range from code, a beat set and a pitch set. */
std::unique_ptr<MidiParam> makeRateParam()
{
    // Both the saved and the restored parameter come from this function, so any difference after
    // readState comes from the stored tree alone.
    auto p = std::make_unique<MidiParam> ("Rate", juce::NormalisableRange<float> (0.0f, 20.0f, 0.0f, 0.5f));
    // Index 1 is the beat set and index 2 the pitch set; their ranges are the ones the
    // inverted-range test expects readState to fall back to.
    p->setRangeSet (1, linearRange (0.015625f, 4.0f));
    p->setRangeSet (2, linearRange (-24.0f, 24.0f));
    p->setUnits ("Hz");
    return p;
}

// Flattens the top level of a menu (the iterator is built without recursion) into texts plus
// parallel vectors of item id, header flag and tick flag, all at the same index. The vectors are
// appended to and never cleared, so a caller reusing them clears them first.
juce::StringArray menuTexts (const juce::PopupMenu& menu, std::vector<int>& ids, std::vector<bool>& headers, std::vector<bool>& ticks)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.text);
        ids.push_back (item.itemID);
        headers.push_back (item.isSectionHeader);
        ticks.push_back (item.isTicked);
    }
    return texts;
}
} // namespace

TEST_F (ParamStateTest, StateRoundTripRestoresRangesUnitsQuantisationAndValue)
{
    // The label is streamed into each failing assertion to say which case broke.
    struct Case
    {
        const char* what;
        std::function<void (MidiParam&)> edit;
    };
    // The cases cover a narrowed plain range, beat quantisation with its own narrowed range, a
    // pitch scale, inversion set through a normalised write, and a current range wider than the 0
    // to 20 the code gave.
    const std::vector<Case> cases = {
        { "plain, narrowed", [] (MidiParam& p) { p.setCurrentRange (2.0f, 12.0f); p.setPlainValue (7.5f); } },
        { "beats", [] (MidiParam& p) { p.setQIndex (4); p.setCurrentRange (0.25f, 2.0f); p.setPlainValue (1.0f); } },
        { "scale", [] (MidiParam& p) { p.setPitchQIndex (2741); p.setPlainValue (6.5f); } },
        { "inverted", [] (MidiParam& p) { p.setInverted (true); p.setNormalisedValue (0.3f, Notify::yes, 0.0); } },
        { "widened", [] (MidiParam& p) { p.setCurrentRange (-5.0f, 40.0f); p.setPlainValue (30.0f); } },
    };

    for (const auto& c : cases)
    {
        auto original = makeRateParam();
        c.edit (*original);
        juce::ValueTree state ("state");
        // The parameter writes a child named after itself, "Rate", which also holds an "Automator"
        // child; the assertions below look for both.
        original->writeState (state);

        auto child = state.getChildWithName ("Rate");
        ASSERT_TRUE (child.isValid()) << c.what;
        EXPECT_TRUE (child.getChildWithName ("Automator").isValid());

        auto restored = makeRateParam();
        // Inversion is copied across by hand before reading, so readState is not relied on to
        // restore it; the settings test further down is where inversion is stored and read back.
        restored->setInverted (original->isInverted());
        // Registered before readState so the change message caused by the read is counted.
        ChangeCounter changes (*restored);
        restored->readState (state);

        const auto* a = original->getValueObject();
        const auto* b = restored->getValueObject();
        EXPECT_EQ (b->getQIndex(), a->getQIndex()) << c.what;
        EXPECT_EQ (b->getPitchQIndex(), a->getPitchQIndex()) << c.what;
        EXPECT_EQ (b->getRangeMode(), a->getRangeMode()) << c.what;
        EXPECT_EQ (b->getUnits(), a->getUnits()) << c.what;
        // Full ranges are compared as well as current ranges because the widened case asks for a
        // current range outside the code's 0 to 20.
        EXPECT_EQ (b->unquantisedSet.maxRange.start, a->unquantisedSet.maxRange.start) << c.what;
        EXPECT_EQ (b->unquantisedSet.maxRange.end, a->unquantisedSet.maxRange.end) << c.what;
        EXPECT_EQ (b->getCurrentRange().start, a->getCurrentRange().start) << c.what;
        EXPECT_EQ (b->getCurrentRange().end, a->getCurrentRange().end) << c.what;
        // Plain values get a looser tolerance, 1e-4, than normalised ones, 1e-6, since plain
        // values here run up to 40 in the widened case.
        EXPECT_NEAR (restored->getPlainValue(), original->getPlainValue(), 1.0e-4f) << c.what;
        EXPECT_NEAR (restored->getValue(), original->getValue(), 1.0e-6f) << c.what;
        EXPECT_TRUE (restored->paramState.hasProperty ("value"));
        // The read must produce at least one change message; pumpUntil waits for its delivery on
        // the message thread.
        EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; })) << c.what;
    }
}

TEST_F (ParamStateTest, MissingOrBrokenValuesFallBackToTheDefault)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> make;
    };
    // Each case leaves a "Gain" child that readState cannot take a value from: one without a
    // "value" property, one whose value is NaN.
    const std::vector<Case> cases = {
        { "no value", [] (juce::ValueTree& child) { child.setProperty ("units", "Hz", nullptr); } },
        { "not a number", [] (juce::ValueTree& child) { child.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr); } },
    };

    for (const auto& c : cases)
    {
        MidiParam p ("Gain", linearRange (0.0f, 10.0f));
        // Default 4 and current 9 differ, so falling back to the default can be told apart from
        // leaving the value as it was.
        p.setDefaultValue (4.0f, ValueScale::plain);
        p.setPlainValue (9.0f);

        juce::ValueTree state ("state");
        auto child = state.getOrCreateChildWithName ("Gain", nullptr);
        c.make (child);

        ChangeCounter changes (p);
        p.readState (state);
        EXPECT_FLOAT_EQ (p.getPlainValue(), 4.0f) << c.what;
        // Falling back to the default still counts as a change and notifies.
        EXPECT_TRUE (pumpUntil ([&] { return changes.count > 0; })) << c.what;
    }
}

TEST_F (ParamStateTest, StoredInvertedCurrentRangeOfTheActiveSetBecomesItsFullRange)
{
    // With the beat or the pitch set active, its own current range is the one in use.
    struct Case
    {
        const char* name;
        const char* qKey;
        int q;
        const char* minKey;
        const char* maxKey;
        float start, end;
    };
    // Each case stores an inverted current range (min 2 above max 1) under the keys of the set its
    // quantisation index selects: "QIndex" 3 for the beat set, "pitch_QIndex" 2 for the pitch set.
    // The expected start and end are that set's full range from makeRateParam.
    for (const auto& c : { Case { "beat", "QIndex", 3, "Beat_Prop_CurrentRange_min", "Beat_Prop_CurrentRange_max", 0.015625f, 4.0f },
                           Case { "pitch", "pitch_QIndex", 2, "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max", -24.0f, 24.0f } })
    {
        auto p = makeRateParam();
        juce::ValueTree state ("state");
        auto child = state.getOrCreateChildWithName ("Rate", nullptr);
        child.setProperty (c.qKey, c.q, nullptr)
            .setProperty (c.minKey, 2.0, nullptr)
            .setProperty (c.maxKey, 1.0, nullptr)
            .setProperty ("value", 1.5, nullptr);
        // Only the resulting range is checked here, not the stored value.
        p->readState (state);
        EXPECT_EQ (p->getCurrentRange().start, c.start) << c.name;
        EXPECT_EQ (p->getCurrentRange().end, c.end) << c.name;
    }
}

TEST_F (ParamStateTest, HostileAndSpecialStoredValues)
{
    // A current range with start >= end is reset to the full range.
    {
        MidiParam p ("Depth", linearRange (0.0f, 10.0f));
        juce::ValueTree state ("state");
        auto child = state.getOrCreateChildWithName ("Depth", nullptr);
        // Unquantised keys use the "UnQ_Prop_" prefix; the inverted current range 8 to 3 falls
        // back to the full 0 to 10, yet the stored value 5 is still applied.
        child.setProperty ("UnQ_Prop_CurrentRange_min", 8.0, nullptr).setProperty ("UnQ_Prop_CurrentRange_max", 3.0, nullptr).setProperty ("value", 5.0, nullptr);
        p.readState (state);
        EXPECT_EQ (p.getCurrentRange().start, 0.0f);
        EXPECT_EQ (p.getCurrentRange().end, 10.0f);
        EXPECT_FLOAT_EQ (p.getPlainValue(), 5.0f);
    }

    // An inverted full range, absurd quantisation and "meas" without a beat set are refused.
    {
        MidiParam p ("Depth", linearRange (0.0f, 10.0f));
        juce::ValueTree state ("state");
        auto child = state.getOrCreateChildWithName ("Depth", nullptr);
        // Every stored field but the value is out of bounds: the full range runs from 50 down to
        // -50, the quantisation index is far above any tested type, the pitch index is negative,
        // and "meas" is the beat-set unit on a parameter without a beat set. Value 2 is still
        // read.
        child.setProperty ("UnQ_Prop_MaxRange_min", 50.0, nullptr).setProperty ("UnQ_Prop_MaxRange_max", -50.0, nullptr).setProperty ("QIndex", 99999, nullptr).setProperty ("pitch_QIndex", -7, nullptr).setProperty ("units", "meas", nullptr).setProperty ("value", 2.0, nullptr);
        p.readState (state);
        EXPECT_EQ (p.getMaxRange().start, 0.0f);
        EXPECT_EQ (p.getMaxRange().end, 10.0f);
        // Units stay the empty string rather than taking the stored "meas".
        EXPECT_EQ (p.getUnits(), "");
        EXPECT_FLOAT_EQ (p.getPlainValue(), 2.0f);
    }

    // A full range so wide that its width is not a number is refused, and so is a current range
    // of that width: the value stays a real number.
    {
        MidiParam p ("Depth", linearRange (0.0f, 10.0f));
        juce::ValueTree state ("state");
        auto child = state.getOrCreateChildWithName ("Depth", nullptr);
        // 3e38 fits in a float, but the width from -3e38 to 3e38 is 6e38, beyond the largest float
        // of about 3.4e38, so it overflows; both the full and the current range of that width are
        // refused and 0 to 10 stays.
        child.setProperty ("UnQ_Prop_MaxRange_min", -3.0e38, nullptr).setProperty ("UnQ_Prop_MaxRange_max", 3.0e38, nullptr).setProperty ("UnQ_Prop_CurrentRange_min", -3.0e38, nullptr).setProperty ("UnQ_Prop_CurrentRange_max", 3.0e38, nullptr).setProperty ("value", 0.0, nullptr);
        p.readState (state);
        EXPECT_EQ (p.getMaxRange().start, 0.0f);
        EXPECT_EQ (p.getMaxRange().end, 10.0f);
        EXPECT_EQ (p.getCurrentRange().end, 10.0f);
        // isfinite comes first, so an infinite or NaN value fails plainly before the equality
        // check.
        EXPECT_TRUE (std::isfinite (p.getPlainValue()));
        EXPECT_FLOAT_EQ (p.getPlainValue(), 0.0f);
    }

    // "Mix" in percent: 0..100 without musical quantisation; "Pan" in any case: -100..100.
    {
        // "Mix" with "%" units gets a 0 to 100 full range on read and its beat set goes unused:
        // the stored QIndex 3 ends as 0 even though a beat set was added.
        MidiParam mix ("Mix", linearRange (0.0f, 1.0f));
        mix.setUnits ("%");
        mix.setRangeSet (1, linearRange (0.015625f, 4.0f));
        juce::ValueTree state ("state");
        auto child = state.getOrCreateChildWithName ("Mix", nullptr);
        child.setProperty ("QIndex", 3, nullptr).setProperty ("value", 40.0, nullptr);
        mix.readState (state);
        EXPECT_EQ (mix.getMaxRange().end, 100.0f);
        EXPECT_EQ (mix.getValueObject()->getQIndex(), 0);
        EXPECT_FLOAT_EQ (mix.getPlainValue(), 40.0f);

        // The mixed-case name "pAN" shows the name is matched regardless of case; no units are
        // set, yet the range becomes -100 to 100 and the stored -20 is kept.
        MidiParam pan ("pAN", linearRange (0.0f, 1.0f));
        juce::ValueTree panState ("state");
        panState.getOrCreateChildWithName ("pAN", nullptr).setProperty ("value", -20.0, nullptr);
        pan.readState (panState);
        EXPECT_EQ (pan.getMaxRange().start, -100.0f);
        EXPECT_EQ (pan.getMaxRange().end, 100.0f);
        EXPECT_FLOAT_EQ (pan.getPlainValue(), -20.0f);
    }

    // A meta parameter and an invalid tree leave the parameter untouched.
    {
        MidiParam meta ("Meta", linearRange (0.0f, 1.0f));
        meta.isMeta = true;
        meta.setPlainValue (0.25f);
        juce::ValueTree state ("state");
        state.getOrCreateChildWithName ("Meta", nullptr).setProperty ("value", 0.75, nullptr);
        // The first read has a valid tree holding a different value, 0.75, and the second has no
        // tree at all; the value stays 0.25 after both.
        meta.readState (state);
        meta.readState (juce::ValueTree());
        EXPECT_FLOAT_EQ (meta.getPlainValue(), 0.25f);
    }
}

TEST_F (ParamStateTest, SettingsChildrenHoldInversionLearnedDataAndSettingsState)
{
    juce::ValueTree settings ("Quenvar");

    {
        MidiParam p ("Feedback", linearRange (0.0f, 1.0f));
        // settingsOnly puts the value into the settings tree, where a parameter in the default
        // mode keeps none (checked at the end of this test).
        p.persistenceMode = PersistenceMode::settingsOnly;
        p.readSettings (settings);
        p.setInverted (true);
        p.setNormalisedValue (0.2f, Notify::yes, 0.0);
        // A learned controller: channel 3, controller 74, value 90.
        p.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (3, 74, 90), juce::String()));
        p.setMappedKey (juce::KeyPress ('f'));
        p.writeSettings (settings);
    }

    // A child named after the parameter holds "inverted", and an inner child of the same name
    // holds the mapped key, the MIDI map, the value and the Automator child.
    const auto child = settings.getChildWithName ("Feedback");
    EXPECT_TRUE ((bool) child.getProperty ("inverted"));
    const auto inner = child.getChildWithName ("Feedback");
    EXPECT_EQ (inner.getProperty ("mappedKey").toString(), juce::KeyPress ('f').getTextDescription());
    EXPECT_EQ (inner.getChildWithName ("midiMap").getNumChildren(), 1);
    EXPECT_TRUE (inner.hasProperty ("value")); // the settings-only state lives beside the map
    EXPECT_TRUE (inner.getChildWithName ("Automator").isValid());

    // A fresh parameter in the same mode restores all of it from the settings tree alone, with no
    // readState.
    MidiParam restored ("Feedback", linearRange (0.0f, 1.0f));
    restored.persistenceMode = PersistenceMode::settingsOnly;
    restored.readSettings (settings);
    EXPECT_TRUE (restored.isInverted());
    EXPECT_NEAR (restored.getValue(), 0.2f, 1.0e-6f);
    EXPECT_EQ (restored.getMappedKey(), juce::KeyPress ('f'));
    ASSERT_EQ (restored.getMidiMap().size(), 1);
    // The restored map answers the same controller on channel 3 with a different value, 127, so
    // the match does not depend on the stored 90.
    EXPECT_TRUE (restored.handleMidi (quenvar::test::midiOf ({ MidiMessage::controllerEvent (3, 74, 127) }), {}, 0.0f));

    // A state-only parameter keeps no state in its settings.
    juce::ValueTree other ("Other");
    // Default persistence mode, unlike the settingsOnly parameter above.
    MidiParam plain ("Plain", linearRange (0.0f, 1.0f));
    plain.writeSettings (other);
    EXPECT_FALSE (other.getChildWithName ("Plain").getChildWithName ("Plain").hasProperty ("value"));
}

TEST_F (ParamStateTest, ProxiesShareTheSourceValue)
{
    MidiParam source ("Freq", linearRange (20.0f, 2000.0f));
    source.valueFormat = ":1";
    // The constructor taking a source pointer shares the source's value object instead of holding
    // its own; the proxy's own name serves as host name, while the display name and valueFormat
    // come from the source.
    MidiParam proxy ("Carrier Freq", &source);

    EXPECT_EQ (proxy.getValueObject(), source.getValueObject());
    EXPECT_EQ (proxy.valueFormat, ":1");
    EXPECT_EQ (proxy.getDisplayName(), "Freq");
    EXPECT_EQ (proxy.getHostName(), "Carrier Freq");

    proxy.setPlainValue (200.0f);
    EXPECT_FLOAT_EQ (source.getPlainValue(), 200.0f);
    // QIndex 6 turns on integer rounding (see the value-object tests), seen through the proxy
    // because both hold the same object.
    source.setQIndex (6);
    EXPECT_TRUE (proxy.getValueObject()->isInteger());

    ChangeCounter proxyChanges (proxy);
    source.setPlainValue (300.0f); // every parameter sharing the value tells its listeners
    EXPECT_TRUE (pumpUntil ([&] { return proxyChanges.count > 0; }));

    // Detaching with nullptr gives the proxy a value object of its own, disables it and clears its
    // display name; the source keeps 300.
    proxy.setSourceParam (nullptr, MidiParam::CopyName::yes, MidiParam::CopyRanges::yes);
    EXPECT_NE (proxy.getValueObject(), source.getValueObject());
    EXPECT_FALSE (proxy.isEnabled());
    EXPECT_EQ (proxy.getDisplayName(), "");
    EXPECT_FLOAT_EQ (source.getPlainValue(), 300.0f);
}

TEST_F (ParamStateTest, GetParamCreatesMissingParametersUpToTheIndex)
{
    ObjectWithParamArray owner;
    // A negative index returns null and creates nothing.
    EXPECT_EQ (owner.getParam (-1), nullptr);
    // Index 3 on an empty owner creates parameters 0 through 3, so the count becomes 4.
    auto* p3 = owner.getParam (3);
    ASSERT_NE (p3, nullptr);
    ASSERT_EQ (owner.getNumParams(), 4);

    for (int i = 0; i < 4; ++i)
    {
        auto* p = owner.params[i];
        // Created parameters get "Parameter" plus their index as identifier and host name, no
        // display name, and a 0 to 1 range.
        EXPECT_EQ (p->getIdentifier(), "Parameter" + juce::String (i));
        EXPECT_EQ (p->getName (100), "Parameter" + juce::String (i));
        EXPECT_EQ (p->getDisplayName(), "");
        EXPECT_EQ (p->getMaxRange().start, 0.0f);
        EXPECT_EQ (p->getMaxRange().end, 1.0f);
    }

    EXPECT_EQ (owner.getParam (3), p3);
    EXPECT_EQ (owner.getValueObject (3), p3->getValueObject());
    // getValueObject does not create: index 4 is past the end and gives null.
    EXPECT_EQ (owner.getValueObject (4), nullptr);
    EXPECT_EQ (owner.getValueObject (-1), nullptr);

    // An index from outside the program (a stored link, a menu) does not size the list.
    EXPECT_EQ (owner.getParam (1 << 30), nullptr);
    EXPECT_EQ (owner.getNumParams(), 4);

    // addGroup takes first and last index inclusive: "Outer" spans 0 to 2 and "Inner" 1 to 1.
    // Index 1 lies in both and is named "Inner", index 2 only in "Outer", index 3 in neither.
    owner.addGroup (0, 2, "Outer");
    owner.addGroup (1, 1, "Inner");
    EXPECT_EQ (owner.getGroupName (1), "Inner");
    EXPECT_EQ (owner.getGroupName (2), "Outer");
    EXPECT_EQ (owner.getGroupName (3), "");
}

TEST_F (ParamStateTest, ParameterMenuOfAModuleGroupsItems)
{
    TestModule module;
    auto& params = module.params;
    const int first = params.size();
    // The module starts without parameters, so the indices used below equal positions in params.
    ASSERT_EQ (first, 0);

    for (int i = 0; i < 4; ++i)
        params.add (new MidiParam ("Item " + juce::String (i), linearRange (0.0f, 1.0f)));
    params.add (new MidiParam ("Unnamed", linearRange (0.0f, 1.0f)));
    params.getLast()->setName ({}, HostName::setIfEmpty); // no display name: not listed
    params.add (new MidiParam ("Loose", linearRange (0.0f, 1.0f)));

    // Cleared so only groups A (0 to 1) and B (2 to 3) shape the menu.
    module.groups.clear();
    module.addGroup (0, 1, "A");
    module.addGroup (2, 3, "B");

    // A proxy on params[2], the item expected to carry the tick.
    MidiParam proxy ("link", params[2]);
    std::vector<int> ids;
    std::vector<bool> headers, ticks;
    const auto texts = menuTexts (createParamMenu (&module, &proxy), ids, headers, ticks);

    // Expected layout: header A, items 0 and 1, header B, items 2 and 3, then the ungrouped
    // "Loose". Item ids are 30000 plus the parameter index, so "Loose" at index 5 gets 30005 and
    // the unlisted index 4 leaves 30004 unused.
    ASSERT_EQ (texts.size(), 7);
    EXPECT_EQ (texts[6], "Loose");
    EXPECT_EQ (ids[6], 30005);
    EXPECT_EQ (texts[0], "A");
    EXPECT_TRUE (headers[0]);
    EXPECT_EQ (ids[1], 30000);
    EXPECT_EQ (ids[2], 30001);
    EXPECT_EQ (texts[3], "B");
    EXPECT_TRUE (headers[3]);
    EXPECT_EQ (ids[4], 30002);
    EXPECT_EQ (ids[5], 30003);
    EXPECT_TRUE (ticks[4]);
    EXPECT_FALSE (ticks[5]);

    // Another owner lists host names; an owner without parameters gives an empty menu.
    ObjectWithParamArray plain;
    // Creates two parameters without display names; their host names are what gets listed.
    plain.getParam (1);
    ids.clear();
    headers.clear();
    ticks.clear();
    EXPECT_EQ (menuTexts (createParamMenu (&plain, nullptr), ids, headers, ticks), juce::StringArray ({ "Parameter0", "Parameter1" }));
    ObjectWithParamArray empty;
    EXPECT_EQ (createParamMenu (&empty, nullptr).getNumItems(), 0);
    // A null owner is accepted and gives an empty menu too.
    EXPECT_EQ (createParamMenu (nullptr, nullptr).getNumItems(), 0);
}

TEST_F (ParamStateTest, NestedParameterForwardsLearningToTheMastersProxy)
{
    TestModule master;
    master.setAsMasterProcessor (true);

    MidiParam nested ("Depth", linearRange (0.0f, 1.0f)); // a nested module's own parameter
    // The proxy is owned by master.params and shares nested's value object.
    auto* proxy = new MidiParam ("Chorus Depth", &nested);
    master.params.add (proxy);

    // Both are refreshed: nested finds the master's proxy that shares its value, while the proxy,
    // itself in the master, gets no link.
    nested.refreshLinkedParam();
    proxy->refreshLinkedParam();
    ASSERT_EQ (nested.getLinkedParam(), proxy);
    EXPECT_EQ (proxy->getLinkedParam(), nullptr); // the master's own parameter keeps no foreign link

    // Learning done on nested (a controller entry, waiting for a key, a mapped key) lands on the
    // proxy, as the checks on the proxy show.
    nested.addMapEntry (MidiMapEntry (MidiMessage::controllerEvent (1, 11, 0), juce::String()));
    nested.setWaitingForKey (true);
    EXPECT_TRUE (proxy->isWaitingForKey());
    nested.setMappedKey (juce::KeyPress ('d'));
    EXPECT_EQ (proxy->getMidiMap().size(), 1);
    EXPECT_EQ (proxy->getMappedKey(), juce::KeyPress ('d'));
    EXPECT_EQ (nested.getMidiMap().size(), 1); // read through the link
    EXPECT_TRUE (nested.isMapped());

    // The master's audio road applies it to the shared value.
    EXPECT_TRUE (proxy->handleMidi (quenvar::test::midiOf ({ MidiMessage::controllerEvent (1, 11, 127) }), {}, 0.0f));
    // Controller value 127 drives the shared value to 1.0, the top of nested's 0 to 1 range.
    EXPECT_FLOAT_EQ (nested.getPlainValue(), 1.0f);

    nested.clearMap();
    EXPECT_FALSE (proxy->isMapped());

    // removeObject with false takes the proxy out without deleting it, so the manual delete is the
    // only one; afterwards no master parameter shares nested's value, and refreshing clears the
    // link.
    master.params.removeObject (proxy, false);
    delete proxy;
    nested.refreshLinkedParam();
    EXPECT_EQ (nested.getLinkedParam(), nullptr);
}

TEST_F (ParamStateTest, AProxyLinksAtConstructionToTheLiveMastersParameterSharingItsValue)
{
    // Built on a source, a proxy links to the parameter of a live master module that shares the
    // source's value, whatever else shares it; with no such parameter it has no link.
    enum class Sharer
    {
        none,
        plainModule,
        master,
        plainModuleThenMaster
    };

    for (const auto sharer : { Sharer::none, Sharer::plainModule, Sharer::master, Sharer::plainModuleThenMaster })
    {
        // Traces the enum value so a failure names its case.
        SCOPED_TRACE ((int) sharer);
        TestModule plain, master;
        master.setAsMasterProcessor (true);

        MidiParam source ("Depth", linearRange (0.0f, 1.0f));
        MidiParam* inPlain = nullptr;
        MidiParam* inMaster = nullptr;
        // In the last case both a plain module and the master hold a sharer, and the proxy must
        // still link to the master's.
        if (sharer == Sharer::plainModule || sharer == Sharer::plainModuleThenMaster)
            plain.params.add (inPlain = new MidiParam ("Plain Depth", &source));
        if (sharer == Sharer::master || sharer == Sharer::plainModuleThenMaster)
            master.params.add (inMaster = new MidiParam ("Chorus Depth", &source));

        // Built after any sharers exist; the link is found at construction without calling
        // refreshLinkedParam.
        MidiParam proxy ("Depth Proxy", &source);
        EXPECT_EQ (proxy.getLinkedParam(), inMaster);
        EXPECT_EQ (proxy.getValueObject(), source.getValueObject());

        // A parameter of its own value links to nothing, even with a master listing others.
        MidiParam own ("Own", linearRange (0.0f, 1.0f));
        own.refreshLinkedParam();
        EXPECT_EQ (own.getLinkedParam(), nullptr);

        // The modules were declared before source and would be destroyed after it, so removing
        // these here deletes them while source still exists.
        if (inPlain != nullptr)
            plain.params.removeObject (inPlain);
        if (inMaster != nullptr)
            master.params.removeObject (inMaster);
    }
}

TEST_F (ParamStateTest, AModeSwitchLeavesAValueThatASavedStateGivesBack)
{
    // A rate in Hz switched to straight measures: 1.09 lies on no power of two. The switch puts
    // the value on the new grid, and the host value describes it, so a save and a reload (which
    // quantises what it reads) find the same value.
    const auto build = [] {
        // Full range 0.1 to 10, linear; beat set 1/64 to 4 with skew 0.5.
        auto p = std::make_unique<MidiParam> ("Rate", linearRange (0.1f, 10.0f));
        p->setRangeSet (1, juce::NormalisableRange<float> (1.0f / 64.0f, 4.0f, 0.0f, 0.5f));
        return p;
    };
    auto saved = build();
    // Normalised 0.1 gives 0.1 + 0.1 * 9.9 = 1.09 on the linear range.
    saved->setNormalisedValue (0.1f, Notify::yes, 0.0);
    ASSERT_NEAR (saved->getPlainValue(), 1.09f, 1.0e-5f);
    // QIndex 3 puts 1.09 on the power-of-two grid, giving 1.0, and the host value is recomputed
    // against the beat range so converting it back also yields 1.0.
    saved->setQIndex (3);
    EXPECT_FLOAT_EQ (saved->getPlainValue(), 1.0f);
    EXPECT_NEAR (saved->convertFrom0to1 (saved->getValue()), 1.0f, 1.0e-5f);

    juce::ValueTree state ("state");
    saved->writeState (state);
    // The restored parameter has seen no switch; readState alone must bring back the quantisation
    // index and the same normalised and plain values.
    auto restored = build();
    restored->readState (state);
    EXPECT_NEAR (restored->getValue(), saved->getValue(), 1.0e-6f);
    EXPECT_FLOAT_EQ (restored->getPlainValue(), saved->getPlainValue());
}

TEST_F (ParamStateTest, ALoadLeavesWhatTheHostWroteSinceItWasHandedIn)
{
    quenvar::test::ParameterHost host;
    // The host owns the parameter and gives it a host index, which makes its writes stamped.
    auto& p = host.add (new MidiParam ("p", linearRange (0.0f, 1.0f)));
    juce::ValueTree state ("state");
    p.setNormalisedValue (0.3f, Notify::yes, 0.0);
    p.writeState (state);

    // Handed in, then written by the host: the host's value stays however late the load reads.
    const auto handedIn = LoadStamp::next();
    p.setValue (0.8f);
    {
        // Reads inside the scope belong to that load; the stored state is older than the host's
        // 0.8 and is ignored.
        const LoadStamp::Scope load (handedIn);
        p.readState (state);
    }
    EXPECT_FLOAT_EQ (p.getValue(), 0.8f);

    // Remembered settings never replace it either; a state handed in later does.
    {
        // LoadStamp::settings marks the read as remembered settings, which never replace a host
        // write.
        const LoadStamp::Scope settings (LoadStamp::settings);
        p.readState (state);
    }
    EXPECT_FLOAT_EQ (p.getValue(), 0.8f);
    {
        // A fresh stamp is later than the host write, so the stored 0.3 is applied.
        const LoadStamp::Scope load (LoadStamp::next());
        p.readState (state);
    }
    EXPECT_FLOAT_EQ (p.getValue(), 0.3f);

    // A write of the value the parameter holds already is the host's setting too: remembered
    // settings leave it alone, while a state handed in before it still applies (the host may be
    // repeating an older value of its own).
    auto& q = host.add (new MidiParam ("q", linearRange (0.0f, 1.0f)));
    q.setNormalisedValue (0.3f, Notify::yes, 0.0);
    juce::ValueTree remembered ("settings");
    // remembered holds 0.3 and state holds 0.8, both written before the stamp is taken.
    q.writeState (remembered);
    q.setNormalisedValue (0.8f, Notify::yes, 0.0);
    q.writeState (state);
    const auto stateHandedIn = LoadStamp::next();
    q.setNormalisedValue (0.5f, Notify::yes, 0.0);
    // The parameter already holds 0.5 when the host writes 0.5, and the write still counts as the
    // host's.
    q.setValue (0.5f);
    {
        const LoadStamp::Scope settings (LoadStamp::settings);
        q.readState (remembered);
    }
    // The settings read yields to that host write and the value stays 0.5.
    EXPECT_FLOAT_EQ (q.getValue(), 0.5f);
    {
        const LoadStamp::Scope load (stateHandedIn);
        q.readState (state);
    }
    // The state was handed in before the host write, yet still applies, giving 0.8.
    EXPECT_FLOAT_EQ (q.getValue(), 0.8f);

    // A parameter the host does not see is not stamped by writes to it.
    MidiParam own ("own", linearRange (0.0f, 1.0f));
    own.setValue (0.6f);
    // Without a host index, setValue leaves valueStamp at zero.
    EXPECT_EQ (own.getValueObject()->valueStamp.load(), 0u);
}
