// The slider's context menu: what it offers for a parameter, what each item changes in the
// parameter, the Learn submenu, and choices that arrive after the slider or the parameter went.
#include "tests/common/QuenvarTest.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/ParamTestSupport.h"
#include "tests/engine/TestModule.h"

#include "engine/MySharedData.h"
#include "engine/ObjectWithParamArray.h"
#include "engine/ThreadRole.h"
#include "ui/CustomMenuItem.h"
#include "ui/MV_Slider.h"
#include "ui/ParamLinkHost.h"
#include "ui/ParameterEditor.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using quenvar::test::ParameterHost;
using quenvar::uitest::MouseDriver;
using quenvar::uitest::Stage;

namespace
{
/** A stage standing in for the editor: records the link viewers and overlays asked for. */
struct HostStage : Stage,
                   ParamLinkHost
{
    // The stage is 700 × 500, so the slider at 10,10 and the parameter editor later added at 100,0
    // with 420 × 400 both fit inside it.
    HostStage() : Stage (700, 500) {}
    // Returns no link effect, so every menu built over this stage is built with none present.
    InternalPlugin* getLinkEffect() const override { return nullptr; }
    // Opens nothing: it records the parameter and the anchor component, so the "mix mods" case can
    // check that choice 11 names this slider's parameter and the slider itself.
    void openLinkViewer (MidiParam& param, juce::Component& anchor) override { viewers.emplace_back (&param, &anchor); }
    void openOverlay (const juce::String& title, juce::Component* content) override
    {
        // Wrapping the raw pointer here takes ownership, so each overlay lives as long as the
        // stage unless a test releases it, as the automation test does to show the editor.
        overlays.emplace_back (title, std::unique_ptr<juce::Component> (content));
    }

    std::vector<std::pair<MidiParam*, juce::Component*>> viewers;
    std::vector<std::pair<juce::String, std::unique_ptr<juce::Component>>> overlays;
};

/** An owner of three parameters for the "Parameter" submenu. */
struct Owner : ObjectWithParamArray
{
    // Three parameters ranging 0–10. A slider given this owner gets a "Parameter" submenu whose
    // item 30000 plus an index picks `params[index]`; "follow Beta" uses 30001 for `params[1]`.
    Owner()
    {
        for (auto* name : { "Alpha", "Beta", "Modulated" })
        {
            auto* p = new MidiParam (name, juce::NormalisableRange<float> (0.0f, 10.0f));
            p->setName (name, HostName::replace);
            params.add (p);
        }
    }
};

/** A menu as lines: items by id and text (custom items by their text), submenus as
    "title: id text, id text (ticked)", section headers by their text. */
juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    // Walks only the top level of the menu. Each submenu is expanded below into a single line, so
    // a submenu nested inside another would appear only by its id and text.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators become "--", as in the developer case where one divides the developer rows
        // from Learn.
        if (item.isSeparator)
        {
            lines.add ("--");
            continue;
        }
        // Section headers carry no id and are shown in brackets, as in "[Mods]"; any other item is
        // its id, a space and its text.
        auto text = item.isSectionHeader ? "[" + item.text + "]" : juce::String (item.itemID) + " " + item.text;
        // A custom item's displayed text and tick belong to its component, not to the PopupMenu
        // item, so both are read from the CustomMenuItem instead.
        if (auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get()))
            text = juce::String (item.itemID) + " " + custom->getText() + (custom->isTicked() ? " (ticked)" : "");
        else if (item.isTicked)
            text << " (ticked)";
        // A submenu's line replaces its id with its title, then lists its items, for example
        // "Learn: 221 Add Midi Trigger, 223 Add Keyboard Trigger, 222 Clear Triggers".
        if (item.subMenu != nullptr)
        {
            juce::StringArray inner;
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
            {
                const auto& s = sub.getItem();
                // Items inside a submenu are read only from the PopupMenu item, never from a
                // custom component.
                inner.add (s.isSectionHeader ? "[" + s.text + "]" : juce::String (s.itemID) + " " + s.text + (s.isTicked ? " (ticked)" : ""));
            }
            text = item.text + ": " + inner.joinIntoString (", ");
        }
        lines.add (text);
    }
    return lines;
}

/** The lines of one submenu (by title) of a described menu, or empty. */
juce::String submenuLine (const juce::StringArray& lines, const juce::String& title)
{
    // Plain items begin with their id and headers with "[", so only a submenu line can start with
    // the title followed by ": ". The first such line is returned.
    for (const auto& line : lines)
        if (line.startsWith (title + ": "))
            return line;
    // An empty result makes later `contains` checks fail and leaves token parsing with no entries.
    return {};
}

// The shared-data fixture supplies `shared`, `pumpFor` and `pumpUntil`, which all the tests below
// use.
class SliderMenuTest : public quenvar::uitest::SharedDataTest
{
protected:
    void TearDown() override
    {
        // Closes any menu a failed test left open, so its window does not outlive the stage. The
        // pump then lets the dismissal run.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        // Removes the administrator entry that Screenshots sets, so developer mode does not carry
        // into later tests.
        shared->getSettings (MySharedData::serviceSettingsName).removeProperty (MySharedData::administratorAccountsKey, nullptr);
        SharedDataTest::TearDown();
    }

    MidiParam& makeParam (const juce::String& name)
    {
        // The 0–24 range shows up in the developer rows as "range: [0 24] / [0 24]".
        auto& p = host.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 24.0f)));
        p.setName (name, HostName::replace);
        return p;
    }

    /** A parameter with the beat and pitch range sets, a selectable base key and value 12. */
    MidiParam& makeQuantisableParam (const juce::String& name)
    {
        auto& p = makeParam (name);
        // Range set 1 is the one that adds rhythm quantisation: a "Beat" parameter with only this
        // set gets a submenu titled "Quantization" holding the rhythm ids.
        p.setRangeSet (1, { 0.125f, 4.0f });
        // Range set 2 adds the scales. With a selectable root, the "Base Key" submenu appears as
        // well.
        p.setRangeSet (2, { 0.0f, 24.0f }, 0, RootKeyChoice::selectable);
        // A value of 12 sits inside both range sets.
        p.setPlainValue (12.0f);
        return p;
    }

    /** The state child the parameter writes into a saved state. */
    static juce::ValueTree stateOf (const MidiParam& p)
    {
        // `writeState` adds the parameter's own child to this tree. Its first child therefore
        // holds the "QIndex" and "pitch_QIndex" properties that the cases read.
        juce::ValueTree tree ("state");
        p.writeState (tree);
        return tree.getChild (0);
    }

    // Records what the parameters report to the host, so `expectBalancedGestures` can check that
    // every gesture was both begun and ended.
    ParameterHost host;
};
} // namespace

TEST_F (SliderMenuTest, OffersWhatTheParameterAllows)
{
    struct Case
    {
        const char* name;
        bool beat, pitch, selectableRoot, developer, insideEditor;
        juce::StringArray expected;
    };
    // Learn is always present and comes first, or right after the developer rows.
    const juce::String learn = "Learn: 221 Add Midi Trigger, 223 Add Keyboard Trigger, 222 Clear Triggers";
    // Rhythm ids are 50000 plus the rhythm index; choosing 50003 sets QIndex to 3 in
    // EachItemChangesItsPart. A fresh parameter ticks "none".
    const juce::String rhythms = "50000 none (ticked), 50002 dotted, 50003 straight, 50004 triplets, 50005 common, 50006 all ints";
    // Scale ids are 40000 plus the note mask: 42741 sets mask 2741, and 40001 ("none") sets mask
    // 1.
    const juce::String scales = "40001 none (ticked), 44095 semis, 42741 major, 41453 minor, 40661 maj pent, 41193 min pent, 40669 maj blue, "
                                "41257 min blue, 41459 spanish, 42483 gypsy, 41717 mixolydian, 41709 dorian, 41451 phrygian, 41387 locrian, "
                                "41365 whole tone, 42925 diminished, 41755 half Dim, 42733 Mel Minor Asc";
    // Key ids are 60000 plus the key, from 0 for C to 11. Names are padded to two characters, so
    // the ticked-key check later compares "G " with its trailing space.
    const juce::String keys = "Base Key: 60000 C  (ticked), 60001 C#, 60002 D , 60003 Eb, 60004 E , 60005 F , 60006 F#, 60007 G , "
                              "60008 Ab, 60009 A , 60010 Bb, 60011 B ";
    // The tail every parameter gets, unless its name changes the invert row as "Crossfade" does.
    const juce::StringArray tail { "[Mods]", "11 Mix Mods", "[Invert]", "12 Invert" };
    const auto with = [] (juce::StringArray head, const juce::StringArray& rest) {
        head.addArray (rest);
        return head;
    };

    // A parameter with both range sets gets separate "Beat" and "Pitch" titles, while a single set
    // is titled plain "Quantization". A parameter named "Crossfade" gets item 12 as "Hamster Style
    // (inverted)" with no Invert header, whereas "Crossfade2" keeps the ordinary tail. Developer
    // mode puts rows 1111–1120 and a separator first, and only a slider inside the editor stage
    // gets "13 Edit Parameter".
    const Case cases[] = {
        { "Plain", false, false, false, false, false, with ({ learn }, tail) },
        { "Beat", true, false, false, false, false, with ({ learn, "Quantization: " + rhythms }, tail) },
        { "Pitch", false, true, false, false, false, with ({ learn, "Quantization: " + scales }, tail) },
        { "Both", true, true, true, false, false,
          with ({ learn, "Beat Quantization: " + rhythms, "Pitch Quantization: " + scales, keys }, tail) },
        { "Crossfade", false, false, false, false, false, { learn, "[Mods]", "11 Mix Mods", "12 Hamster Style (inverted)" } },
        { "Crossfade2", false, false, false, false, false, with ({ learn }, tail) },
        { "Inside", false, false, false, false, true, with (with ({ learn }, tail), { "13 Edit Parameter" }) },
        { "Developer", false, false, false, true, false,
          with ({ "1111 Developer(Developer)", "1112 range: [0 24] / [0 24]", "1113 units: ", "1114 skew: 1",
                  "1115 val: 0 Prop: 0", "1120 DEBUG Param", "--", learn },
                tail) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = makeParam (c.name);
        if (c.beat)
            p.setRangeSet (1, { 0.125f, 4.0f });
        if (c.pitch)
            p.setRangeSet (2, { 0.0f, 24.0f }, 0, c.selectableRoot ? RootKeyChoice::selectable : RootKeyChoice::fixed);
        // Both stages are built on each pass, but only the HostStage is a ParamLinkHost. In these
        // cases "Edit Parameter" appears only when the slider sits on it.
        HostStage editorStage;
        Stage bare;
        auto& stage = c.insideEditor ? static_cast<Stage&> (editorStage) : bare;
        auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
        // The flag alone decides the developer rows. `buildContextMenu` is called directly, so no
        // menu window opens.
        EXPECT_EQ (describe (slider.buildContextMenu (c.developer)), c.expected);
    }
}

TEST_F (SliderMenuTest, TicksFollowTheParameter)
{
    auto& p = makeQuantisableParam ("Pitch");
    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    // Rebuilds the menu on every call, so each check sees the parameter's current state rather
    // than an earlier menu.
    const auto ticked = [&] (const juce::String& title) {
        juce::StringArray names;
        // Each token after "title: " is, for example, " 42741 major (ticked)". Trimming it,
        // dropping everything up to the first space and cutting off " (ticked)" leaves "major".
        for (const auto& entry : juce::StringArray::fromTokens (submenuLine (describe (slider.buildContextMenu (false)), title)
                                                                    .fromFirstOccurrenceOf (": ", false, false),
                                                                ",", {}))
            if (entry.endsWith ("(ticked)"))
                names.add (entry.trim().fromFirstOccurrenceOf (" ", false, false).upToLastOccurrenceOf (" (ticked)", false, false));
        return names;
    };

    // Setting each mask must tick exactly the scale whose id is 40000 plus that mask and nothing
    // else.
    const std::pair<int, const char*> masks[] = { { 1257, "min blue" }, { 669, "maj blue" }, { 1387, "locrian" }, { 4095, "semis" } };
    for (const auto& [mask, name] : masks)
    {
        p.setPitchQIndex (mask);
        EXPECT_EQ (ticked ("Pitch Quantization"), juce::StringArray (name)) << mask;
    }

    // A state saved with the earlier locrian mask keeps it: loaded back it is that mask, and no
    // scale of the menu claims it.
    auto state = stateOf (p);
    // 2773 matches no scale id in the menu. The loaded mask must survive `readState` unchanged
    // even though no item can be ticked for it.
    state.setProperty ("pitch_QIndex", 2773, nullptr);
    // `readState` is given the same shape `writeState` produced: a "state" tree whose child is the
    // parameter's state.
    juce::ValueTree saved ("state");
    saved.appendChild (state, nullptr);
    p.readState (saved);
    EXPECT_EQ (p.getValueObject()->getPitchQIndex(), 2773);
    EXPECT_TRUE (ticked ("Pitch Quantization").isEmpty());

    // QIndex 0, 3 and 5 correspond to ids 50000, 50003 and 50005.
    const std::pair<int, const char*> rhythms[] = { { 0, "none" }, { 3, "straight" }, { 5, "common" } };
    for (const auto& [q, name] : rhythms)
    {
        p.setQIndex (q);
        EXPECT_EQ (ticked ("Beat Quantization"), juce::StringArray (name)) << q;
    }

    // Key 7 is item 60007, whose padded name is "G ".
    p.setRootKey (7);
    EXPECT_EQ (ticked ("Base Key"), juce::StringArray ("G "));

    p.setInverted (true);
    // The invert tick is read from the custom item's component, which `describe` consults for
    // custom items.
    EXPECT_TRUE (describe (slider.buildContextMenu (false)).contains ("12 Invert (ticked)"));
}

TEST_F (SliderMenuTest, EveryScaleAllowsItsNotes)
{
    // The notes of each scale above its base key, as music theory has them.
    const std::map<juce::String, std::vector<int>> notes = {
        { "none", { 0 } },
        { "semis", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { "major", { 0, 2, 4, 5, 7, 9, 11 } },
        { "minor", { 0, 2, 3, 5, 7, 8, 10 } },
        { "maj pent", { 0, 2, 4, 7, 9 } },
        { "min pent", { 0, 3, 5, 7, 10 } },
        { "maj blue", { 0, 2, 3, 4, 7, 9 } },
        { "min blue", { 0, 3, 5, 6, 7, 10 } },
        { "spanish", { 0, 1, 4, 5, 7, 8, 10 } },
        { "gypsy", { 0, 1, 4, 5, 7, 8, 11 } },
        { "mixolydian", { 0, 2, 4, 5, 7, 9, 10 } },
        { "dorian", { 0, 2, 3, 5, 7, 9, 10 } },
        { "phrygian", { 0, 1, 3, 5, 7, 8, 10 } },
        { "locrian", { 0, 1, 3, 5, 6, 8, 10 } },
        { "whole tone", { 0, 2, 4, 6, 8, 10 } },
        { "diminished", { 0, 2, 3, 5, 6, 8, 9, 11 } },
        { "half Dim", { 0, 1, 3, 4, 6, 7, 9, 10 } },
        { "Mel Minor Asc", { 0, 2, 3, 5, 7, 9, 11 } },
    };

    auto& p = makeQuantisableParam ("Notes");
    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    // The menu is built once; its item ids are then fed straight to `handleMenuResult`, so no
    // window is involved.
    const auto menu = slider.buildContextMenu (false);
    int seen = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Pitch Quantization")
            for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
            {
                const auto& item = sub.getItem();
                ++seen;
                SCOPED_TRACE (item.text.toStdString());
                // Every scale in the menu must be named in the table exactly once. The final count
                // of `seen` shows the menu holds no fewer scales than the table.
                ASSERT_EQ (notes.count (item.text), 1u);

                // Chosen with a base key of D, the scale's notes above D are the ones left.
                p.setRootKey (2);
                slider.handleMenuResult (item.itemID);
                std::vector<int> allowed;
                const auto mask = p.getValueObject()->getPitchQIndex();
                // Bit k of the mask marks semitone k above the base key. For example, 2741 has
                // bits 0, 2, 4, 5, 7, 9 and 11 set, which are the notes of major.
                for (int k = 0; k < 12; ++k)
                    if ((mask >> k) & 1)
                        allowed.push_back (k);
                EXPECT_EQ (allowed, notes.at (item.text));

                // Mask 1 ("none") allows only the base key, so only masks above 1 are pushed
                // through quantisation.
                if (mask > 1)
                    for (int k = 0; k < 12; ++k)
                    {
                        // Quantises each of the twelve semitones from D upward, here 2 to 13.
                        const auto q = p.getValueObject()->quantise (2.0f + (float) k, 2);
                        // Taking the remainder twice keeps the result within 0–11 when q lands
                        // below D: q = 1 gives ((1 − 2) % 12 + 12) % 12 = 11.
                        const auto above = (((int) std::lround (q) - 2) % 12 + 12) % 12;
                        EXPECT_NE (std::find (allowed.begin(), allowed.end(), above), allowed.end())
                            << "semitone " << k << " lands on " << q;
                    }
            }
    EXPECT_EQ (seen, (int) notes.size());
}

TEST_F (SliderMenuTest, EachItemChangesItsPart)
{
    Owner owner;
    auto& p = makeQuantisableParam ("Target");
    auto& mod = makeParam ("Modwheel");
    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    auto& modSlider = stage.add (new MV_Slider (&mod), { 100, 10, 60, 70 });
    // Giving both sliders an owner adds the "Parameter" submenu, whose ids 30001 and 30002 the
    // last two cases use.
    slider.paramOwner = &owner;
    modSlider.paramOwner = &owner;
    auto* vo = p.getValueObject();
    // Drops events from setting up the parameters, so the gesture check covers only the menu
    // choices.
    host.events.clear();

    struct Case
    {
        const char* what;
        MV_Slider* slider;
        int id;
        std::function<bool()> holds;
    };
    // The cases run in order on one parameter, and some depend on the one before: "invert again"
    // and "debug again" toggle back what the previous case set. Each check reads both the value
    // object and, where shown, the saved state, so a choice must reach both.
    const Case cases[] = {
        { "straight", &slider, 50003, [&] { return vo->getQIndex() == 3 && (int) stateOf (p)["QIndex"] == 3; } },
        { "rhythm none", &slider, 50000, [&] { return vo->getQIndex() == 0 && (int) stateOf (p)["QIndex"] == 0; } },
        { "major", &slider, 42741, [&] { return vo->getPitchQIndex() == 2741 && (int) stateOf (p)["pitch_QIndex"] == 2741; } },
        { "locrian", &slider, 41387, [&] { return vo->getPitchQIndex() == 1387 && (int) stateOf (p)["pitch_QIndex"] == 1387; } },
        { "scale none", &slider, 40001, [&] { return vo->getPitchQIndex() == 1; } },
        { "base key F", &slider, 60005, [&] { return vo->pitchSet.rootKey == 5; } },
        { "base key B", &slider, 60011, [&] { return vo->pitchSet.rootKey == 11; } },
        { "invert", &slider, 12, [&] { return p.isInverted() && p.isOrientationInverted(); } },
        { "invert again", &slider, 12, [&] { return ! p.isInverted(); } },
        { "debug", &slider, 1120, [&] { return vo->debugParam; } },
        { "debug again", &slider, 1120, [&] { return ! vo->debugParam; } },
        { "mix mods", &slider, 11, [&] { return stage.viewers.size() == 1 && stage.viewers[0].first == &p && stage.viewers[0].second == &slider; } },
        { "edit parameter", &slider, 13,
          [&] { return stage.overlays.size() == 1 && stage.overlays[0].first == "Parameter"
                       && dynamic_cast<ParameterEditor*> (stage.overlays[0].second.get()) != nullptr; } },
        { "follow Beta", &slider, 30001,
          [&] { return p.getValueObject() == owner.params[1]->getValueObject() && p.getDisplayName() == "Beta"; } },
        { "a Mod* name stays", &modSlider, 30002,
          [&] { return mod.getValueObject() == owner.params[2]->getValueObject() && mod.getDisplayName() == "Modwheel"; } },
    };

    for (const auto& c : cases)
    {
        c.slider->handleMenuResult (c.id);
        EXPECT_TRUE (c.holds()) << c.what;
    }
    // Fifteen choices, each of which must begin and end its own gesture.
    host.expectBalancedGestures();
}

TEST_F (SliderMenuTest, LearnSubmenuListsKeyAndMappingsThatDoNothing)
{
    auto& p = makeParam ("Mapped");
    // The key 'q' is listed as "Key: Q" under a "[Keyboard Shortcut:]" header, with id 9999.
    p.setMappedKey (juce::KeyPress ('q'));
    // Eleven controller entries, CC 1 to 11, all with value 64.
    for (int cc = 1; cc <= 11; ++cc)
        p.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, cc, 64), {}));
    // A value of 0.25, not the default, so any choice below that wrongly changed the value would
    // show.
    p.setNormalisedValue (0.25f, Notify::yes, 0.0);

    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    const auto learn = submenuLine (describe (slider.buildContextMenu (false)), "Learn");
    EXPECT_TRUE (learn.contains ("[Keyboard Shortcut:], 9999 Key: Q")) << learn;
    const auto described = [] (int number) { return juce::MidiMessage::controllerEvent (1, number, 64).getDescription(); };
    // Mappings are listed newest first: CC 11 at 70010, CC 10 at 70009, down to CC 1 at 70000,
    // which ends the submenu.
    EXPECT_TRUE (learn.contains ("[Mapped MIDI:], 70010 " + described (11) + ", 70009 " + described (10))) << learn;
    EXPECT_TRUE (learn.endsWith ("70000 " + described (1))) << learn;

    // None of the eleven entries (nor the key's row) is taken for another item.
    for (int id = slider.firstMappedMenuId; id <= slider.firstMappedMenuId + 10; ++id)
        slider.handleMenuResult (id);
    slider.handleMenuResult (9999);
    slider.handleMenuResult (1111);
    // Nothing changed: value, inversion, mappings, viewers, overlays and MIDI learning are all as
    // before.
    EXPECT_FLOAT_EQ (p.getValue(), 0.25f);
    EXPECT_FALSE (p.isInverted());
    EXPECT_EQ (p.getMappingsCopy().size(), 11u);
    EXPECT_TRUE (stage.viewers.empty());
    EXPECT_TRUE (stage.overlays.empty());
    EXPECT_FALSE (p.isWaitingForMidi());

    // Clear forgets both, in the learner and in its settings.
    slider.handleMenuResult (222);
    EXPECT_FALSE (p.isMapped());
    // The learner's settings keep a child per parameter identifier, which holds "midiMap" and
    // "mappedKey"; Clear must empty the first and remove the second.
    const auto settings = p.getSettingsTree().getChildWithName (p.getIdentifier());
    EXPECT_EQ (settings.getChildWithName ("midiMap").getNumChildren(), 0);
    EXPECT_FALSE (settings.hasProperty ("mappedKey"));
}

TEST_F (SliderMenuTest, ChoicesAfterTheSliderOrTheParameterWentDoNothing)
{
    // The user's right-click opens the menu; the choice arrives after the slider went.
    auto& p = makeParam ("Kept");
    {
        HostStage stage;
        auto* slider = &stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
        // A window puts the stage on screen, so the right-click opens a real, asynchronous menu.
        quenvar::uitest::TestWindow window (stage);
        MouseDriver (*slider).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
        // Waits up to 2000 ms for the menu's Invert row to appear.
        ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findMenuRow ("Invert") != nullptr; }, 2000));
        // The slider is removed and deleted while its menu is still open.
        stage.removeChildComponent (slider);
        delete slider;
        // The click delivers a choice meant for a slider that no longer exists. The parameter
        // staying uninverted shows the choice was dropped.
        quenvar::uitest::clickMenuRow (*quenvar::uitest::findMenuRow ("Invert"));
        EXPECT_TRUE (pumpUntil ([] { return quenvar::uitest::menuWindows().empty(); }, 1000)) << "the choice was made";
        // Lets any callbacks queued by the choice run before the check.
        pumpFor (100);
        EXPECT_FALSE (p.isInverted());
    }

    // The parameter went while the menu was open (its modulator was removed): every kind of
    // choice is dropped.
    for (const juce::String row : { "Invert", "Mix Mods", "Edit Parameter" })
    {
        SCOPED_TRACE (row.toStdString());
        // Owned here rather than by `host`, so it can be destroyed while the slider still points
        // at it.
        auto owned = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
        HostStage stage;
        auto& slider = stage.add (new MV_Slider (owned.get()), { 10, 10, 60, 70 });
        quenvar::uitest::TestWindow window (stage);
        MouseDriver (slider).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE (pumpUntil ([&] { return quenvar::uitest::findMenuRow (row) != nullptr; }, 2000));
        // Destroys the parameter while the menu is open and the slider still exists.
        owned.reset();
        quenvar::uitest::clickMenuRow (*quenvar::uitest::findMenuRow (row));
        EXPECT_TRUE (pumpUntil ([] { return quenvar::uitest::menuWindows().empty(); }, 1000)) << "the choice was made";
        pumpFor (100);
        EXPECT_TRUE (stage.viewers.empty());
        EXPECT_TRUE (stage.overlays.empty());
        // The slider paints once more after its parameter is gone, and the pump lets that paint
        // run.
        slider.repaint();
        pumpFor (50);
    }
}

TEST_F (SliderMenuTest, AMenuChoiceReachesTheParameterThroughThePointer)
{
    auto& p = makeQuantisableParam ("Chosen");
    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    quenvar::uitest::TestWindow window (stage);
    // Goes through the real menu, unlike the direct `handleMenuResult` calls: hovering opens the
    // submenu, and clicking "dorian" must reach the parameter.
    MouseDriver (slider).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findMenuRow ("Pitch Quantization") != nullptr; }, 2000));
    quenvar::uitest::hoverMenuRow (*quenvar::uitest::findMenuRow ("Pitch Quantization"));
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findMenuRow ("dorian") != nullptr; }, 2000));
    quenvar::uitest::clickMenuRow (*quenvar::uitest::findMenuRow ("dorian"));
    // Dorian's id is 41709, so its mask is 1709.
    EXPECT_TRUE (pumpUntil ([&] { return p.getValueObject()->getPitchQIndex() == 1709; }, 2000));
}

TEST_F (SliderMenuTest, EveryIconItemShowsItsWholeText)
{
    // A parameter without quantisation: no wide submenu title sets the menu's width, the icon
    // items alone do.
    auto& p = makeParam ("Plain");
    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    quenvar::uitest::TestWindow window (stage);
    MouseDriver (slider).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findMenuRow ("Edit Parameter") != nullptr; }, 2000));
    pumpFor (50);

    // The font the menu's custom items are measured against.
    const auto font = StyleSheet::fontWithKerning (12.0f);
    juce::StringArray seen;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        if (auto* item = dynamic_cast<CustomMenuItem*> (&c))
        {
            seen.add (item->getText());
            // The text takes the item's width less the icon's square and 4 pixels.
            const auto room = (float) (item->getWidth() - item->getHeight() - 4);
            EXPECT_GE (room, font.getStringWidthFloat (item->getText())) << item->getText();
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    // Searches every open menu window, since custom items sit deep in the component tree.
    for (auto* menuWindow : quenvar::uitest::menuWindows())
        visit (*menuWindow);
    // The plain parameter has exactly these three icon items, in this order.
    EXPECT_EQ (seen, juce::StringArray ({ "Mix Mods", "Invert", "Edit Parameter" }));
}

TEST_F (SliderMenuTest, HostAutomationOnTheAudioThreadWhileTheMenuAndTheEditorAreUsed)
{
    // The host automates the parameter from its audio thread while the user opens the menu,
    // changes quantisation, base key and inversion, and narrows the range in the parameter
    // editor: every user edit reaches the host as one balanced gesture, and nothing is left
    // half-written (the ThreadSanitizer build checks the rest).
    auto& p = makeQuantisableParam ("Automated");
    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 10, 10, 60, 70 });
    quenvar::uitest::TestWindow window (stage);
    host.events.clear();

    // Tells the audio thread to stop before the checks, so its writes cannot race the final reads.
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        ThreadRole::noteBlockRoad();
        // A fixed seed makes the automated values the same on every run.
        juce::Random random (7);
        while (! done.load())
        {
            // A new value roughly every 200 microseconds, for as long as the menus are in use.
            p.setValue (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // Straight, major, base key F, invert, locrian, rhythm none, invert again, then Edit
    // Parameter. Inverting twice ends uninverted, the last scale leaves mask 1387, and the key
    // stays 5.
    for (const auto id : { 50003, 42741, 60005, 12, 41387, 50000, 12, 13 })
    {
        // The previous menu is dismissed before each right-click, so the wait below sees a fresh
        // Learn row.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (20);
        MouseDriver (slider).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
        EXPECT_TRUE (pumpUntil ([] { return quenvar::uitest::findMenuRow ("Learn") != nullptr; }, 2000));
        // The choice is delivered directly while the menu is open and the audio thread keeps
        // writing.
        slider.handleMenuResult (id);
        pumpFor (20);
    }
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (50);
    // Only choice 13 opens an overlay, and exactly one.
    ASSERT_EQ (stage.overlays.size(), 1u);
    auto* editor = dynamic_cast<ParameterEditor*> (stage.overlays[0].second.get());
    ASSERT_NE (editor, nullptr);
    // The editor is moved out of `overlays` onto the stage, so it is shown and the drag can reach
    // its range slider.
    stage.add (stage.overlays[0].second.release(), { 100, 0, 420, 400 });
    auto& range = editor->getRangeSlider();
    // Drags 40 pixels left from where value 1.0 lies, which must pull the range's end below the
    // maximum.
    MouseDriver (range).dragBy ({ juce::roundToInt (range.getPositionOfValue (1.0)), 10 }, { -40, 0 });
    pumpFor (100);
    // The audio thread stops before the parameter is read.
    done = true;
    audio.join();

    EXPECT_LT (p.getCurrentRange().end, p.getMaxRange().end) << "the drag narrowed the range";
    EXPECT_EQ (p.getValueObject()->getPitchQIndex(), 1387);
    EXPECT_EQ (p.getValueObject()->pitchSet.rootKey, 5);
    EXPECT_FALSE (p.isInverted());
    host.expectBalancedGestures();
}

TEST_F (SliderMenuTest, Screenshots)
{
    auto& p = makeQuantisableParam ("Pitch");
    // A key, two mappings, a major mask and base key A give the Learn, scale and key submenus
    // something to show and tick.
    p.setMappedKey (juce::KeyPress ('q'));
    p.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 64), {}));
    p.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), {}));
    p.setPitchQIndex (2741);
    p.setRootKey (9);

    HostStage stage;
    auto& slider = stage.add (new MV_Slider (&p), { 20, 20, 60, 70 });
    quenvar::uitest::TestWindow window (stage);
    MouseDriver mouse (slider);

    // Dismisses any open menu, right-clicks, and reports whether the menu appeared within 2000 ms.
    const auto openMenu = [&] {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (100);
        mouse.click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
        return pumpUntil ([] { return quenvar::uitest::findMenuRow ("Learn") != nullptr; }, 2000);
    };

    // The menu with each submenu opened in turn, side by side.
    ASSERT_TRUE (openMenu());
    std::vector<juce::Image> pictures;
    // The main menu alone, before any submenu is hovered.
    pictures.push_back (quenvar::uitest::menuWindows().front()->createComponentSnapshot (quenvar::uitest::menuWindows().front()->getLocalBounds()));
    for (const juce::String title : { "Learn", "Beat Quantization", "Pitch Quantization", "Base Key" })
    {
        auto* row = quenvar::uitest::findMenuRow (title);
        ASSERT_NE (row, nullptr) << title;
        quenvar::uitest::hoverMenuRow (*row);
        // Two windows means the main menu plus the hovered submenu. Hovering the next title
        // replaces the previous submenu rather than adding a window.
        ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::menuWindows().size() == 2; }, 2000)) << title;
        pumpFor (100);
        auto* sub = quenvar::uitest::menuWindows().back();
        pictures.push_back (sub->createComponentSnapshot (sub->getLocalBounds()));
    }
    int width = 0, height = 0;
    for (const auto& picture : pictures)
    {
        // Each picture adds its width plus a 6-pixel gap; the canvas is as tall as the tallest
        // picture.
        width += picture.getWidth() + 6;
        height = juce::jmax (height, picture.getHeight());
    }
    juce::Image canvas (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (canvas);
        // Black fills the gaps and the space below shorter pictures.
        g.fillAll (juce::Colours::black);
        int x = 0;
        for (const auto& picture : pictures)
        {
            g.drawImageAt (picture, x, 0);
            x += picture.getWidth() + 6;
        }
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (canvas, "slider-menu.png"));

    // No panel of the product gives its sliders an owner, so the menus above have no "Parameter"
    // submenu; a slider with one offers the owner's parameters by group, this one's ticked.
    {
        // Four parameters in two groups, "Motion" for 0–1 and "Space" for 2–3. The slider follows
        // "Target", so it is ticked in Space.
        quenvar::test::TestModule module;
        for (auto* name : { "Rate", "Depth", "Target", "Width" })
        {
            auto* param = new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f));
            param->setName (name, HostName::replace);
            module.params.add (param);
        }
        module.addGroup (0, 1, "Motion");
        module.addGroup (2, 3, "Space");
        auto& owned = stage.add (new MV_Slider (module.params[2]), { 100, 20, 60, 70 });
        owned.paramOwner = &module;
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (100);
        MouseDriver (owned).click ({ 30, 30 }, juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findMenuRow ("Parameter") != nullptr; }, 2000));
        quenvar::uitest::hoverMenuRow (*quenvar::uitest::findMenuRow ("Parameter"));
        ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::menuWindows().size() == 2; }, 2000));
        pumpFor (100);
        EXPECT_TRUE (quenvar::uitest::saveImage (quenvar::uitest::menuWindowsSideBySide(), "slider-menu-parameter.png"));
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (100);
        // Removed and deleted here so the developer-mode menu below opens for the first slider
        // only.
        stage.removeChildComponent (&owned);
        delete &owned;
    }

    // An administrator sees the parameter's internals first.
    shared->getSettings (MySharedData::serviceSettingsName)
        .setProperty (MySharedData::administratorAccountsKey, MySharedData::loggedOutEmail, nullptr);
    // Entering the logged-out email as an administrator turns on developer mode; TearDown removes
    // the entry again.
    ASSERT_TRUE (shared->isDeveloperMode());
    ASSERT_TRUE (openMenu());
    // The developer rows are present before the screenshot is saved.
    ASSERT_NE (quenvar::uitest::findMenuRow ("DEBUG Param"), nullptr);
    EXPECT_TRUE (quenvar::uitest::saveImage (quenvar::uitest::menuWindowsSideBySide(), "slider-menu-developer.png"));
}
