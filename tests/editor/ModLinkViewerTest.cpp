// The link edit and the link viewer in both modes: scalars edited by mouse, rows after links
// came and went, the add menus, the layout, closing, and viewers outliving their instance.
#include "editor/ModLinkViewer.h"
#include "editor/ToggleModLink.h"
#include "engine/InternalPlugin.h"
#include "engine/MySharedData.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/editor/EditorTestSupport.h"
#include "ui/MV_Slider.h"
#include "ui/RegisteredObjects.h"

using quenvar::test::TestModule;
using quenvar::uitest::MouseDriver;

namespace
{
/** The scalar of the modulator's link to the parameter's value object; NaN when there is none. */
float scalarOf (AutoMod& mod, const MidiParam& param)
{
    // findLinkTo gives a negative index when the modulator has no link to the parameter, and NaN
    // then stands for "no link". NaN never compares equal, so callers only compare the result when
    // a link is expected.
    const auto index = mod.findLinkTo (&param);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN() : mod.getLinks()[index].scalar;
}

/** Opens a viewer the way the slider and the container do: on the desktop, recorded under its
    instance. */
template <typename Target>
ModLinkViewer* openViewer (InternalPlugin& effect, Target target, juce::Point<int> at = { 100, 100 })
{
    auto* viewer = new ModLinkViewer (&effect, target);
    viewer->setTopLeftPosition (at);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    viewer->setVisible (true);
    // Recording the viewer under the effect lets it go with its instance.
    // ViewersGoWithTheirInstance checks that, and deleteRegisteredObjects in TearDown relies on
    // it.
    RegisteredObjects::addWindow (&effect, viewer, RegisteredObjects::WindowKind::detached);
    return viewer;
}

/** Presses a scalar slider where it shows a value (percent). */
void clickAt (ModSlider& slider, double percent)
{
    // The slider maps a percent value to a pixel row, and only y changes while x stays at the
    // centre. Rounding to a whole pixel is why the tests allow 0.02 around a scalar: clicking at
    // -50 percent sets about -0.5.
    const auto y = juce::roundToInt (slider.getPositionOfValue (percent));
    MouseDriver (slider).click ({ slider.getWidth() / 2, y });
}
} // namespace

class ModLinkViewerTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        // SetUp marks the shared data as having a painted editor, and TearDown puts it back, so
        // each test starts from the same shared state.
        QuenvarTest::SetUp();
        shared = getSharedData();
        shared->editorPainted = true;
        module = quenvar::test::makeEditedModule();
    }

    void TearDown() override
    {
        // Open menus are dismissed before the recorded viewers are deleted. Pumping for 50 ms then
        // lets queued messages run while the module still exists, and links are cleared before the
        // module goes.
        juce::PopupMenu::dismissAllActiveMenus();
        deleteRegisteredObjects (module.get());
        pumpFor (50);
        for (auto* mod : module->getMods())
            mod->clearLinks();
        module.reset();
        shared->editorPainted = false;
        shared.reset();
        QuenvarTest::TearDown();
    }

    // The three parameters used throughout are the first three of the edited module.
    MidiParam& alpha() { return *module->params[0]; }
    MidiParam& beta() { return *module->params[1]; }
    MidiParam& gamma() { return *module->params[2]; }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<TestModule> module;
};

TEST_F (ModLinkViewerTest, TheLinkEditFollowsModifiersAndCountsOnlyAddsAndRemovals)
{
    auto* mod = module->addMod (ModType::lfo);
    auto& vo = *alpha().getValueObject();
    struct Case
    {
        const char* name;
        juce::ModifierKeys mods;
        float before; // NaN: no link before
        float after;  // NaN: no link after
    };
    // NaN in a case marks "no link" on either side.
    const auto none = std::numeric_limits<float>::quiet_NaN();
    const juce::ModifierKeys plain, shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::ctrlModifier),
        alt (juce::ModifierKeys::altModifier);
    // A plain press always ends with one link at scalar 0.5, whatever scalar was there (0.5, 0 or
    // -0.8). With Shift, Ctrl or Alt, a link with a nonzero scalar is removed, and a missing link
    // or one at 0 becomes 0.5.
    const Case cases[] = {
        { "plain, none", plain, none, 0.5f },   { "plain, 0.5", plain, 0.5f, 0.5f },   { "plain, 0", plain, 0.0f, 0.5f },
        { "plain, -0.8", plain, -0.8f, 0.5f },  { "shift, none", shift, none, 0.5f },  { "shift, 0.5", shift, 0.5f, none },
        { "shift, 0", shift, 0.0f, 0.5f },      { "ctrl, none", ctrl, none, 0.5f },    { "ctrl, 0.5", ctrl, 0.5f, none },
        { "ctrl, 0", ctrl, 0.0f, 0.5f },        { "alt, none", alt, none, 0.5f },      { "alt, 0.5", alt, 0.5f, none },
        { "alt, 0", alt, 0.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        // Each case starts with no links, so cases cannot leak into each other.
        mod->clearLinks();
        if (! std::isnan (c.before))
            mod->addLink (&alpha(), c.before);
        toggleModLink (&alpha(), mod, c.mods);
        if (std::isnan (c.after))
            EXPECT_EQ (mod->getNumLinks(), 0) << c.name;
        else
        {
            EXPECT_EQ (mod->getNumLinks(), 1) << c.name;
            EXPECT_EQ (scalarOf (*mod, alpha()), c.after) << c.name;
        }
        // The value object's atomic link count must follow every add and removal, and a scalar
        // change leaves it as it is.
        EXPECT_EQ (vo.linkCount.load(), mod->getNumLinks()) << c.name << ": the count follows the links";
    }
    mod->clearLinks();
    // Clearing the links must bring the count back to zero.
    EXPECT_EQ (vo.linkCount.load(), 0);
}

TEST_F (ModLinkViewerTest, AParameterThatFollowsAnotherIsLinkedThroughIt)
{
    auto* mod = module->addMod (ModType::lfo);
    MidiParam follower ("Follower", &alpha()); // shares Alpha's value object; no live module owns it
    // The follower only reports Alpha as its linked parameter after this refresh.
    follower.refreshLinkedParam();
    ASSERT_EQ (follower.getLinkedParam(), &alpha());

    // Empty modifiers make a plain press. The link lands on Alpha, yet findLinkTo finds it from
    // either parameter.
    toggleModLink (&follower, mod, {});
    ASSERT_EQ (mod->getNumLinks(), 1);
    EXPECT_EQ (mod->getLinks()[0].target.get(), &alpha());
    EXPECT_EQ (mod->findLinkTo (&follower), 0) << "both see the link";
    mod->clearLinks();
}

TEST_F (ModLinkViewerTest, ParameterCentricRowsEditTheirOwnLinkOnly)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto* seq = module->addMod (ModType::seq);
    lfo->addLink (&alpha(), 0.3f);
    seq->addLink (&beta(), 0.4f);
    // Sequence links Beta first, so its link to Alpha sits at index 1 of its own list.
    seq->addLink (&alpha(), 0.7f);

    auto* viewer = openViewer (*module, &alpha());
    // A parameter-centric viewer has one row per modulator linked to Alpha, in modulator order:
    // LFO (0.3 shows as 30 percent), then the sequence (70).
    ASSERT_EQ (viewer->getModSliders().size(), 2);
    EXPECT_EQ (viewer->getModSliders()[0]->getModulator(), lfo);
    EXPECT_NEAR (viewer->getModSliders()[0]->getValue(), 30.0, 1e-4);
    EXPECT_NEAR (viewer->getModSliders()[1]->getValue(), 70.0, 1e-4);
    EXPECT_TRUE (viewer->getIcons()[1]->isVisible());

    clickAt (*viewer->getModSliders()[0], -50.0);
    EXPECT_NEAR (scalarOf (*lfo, alpha()), -0.5f, 0.02f);

    // After the link before it went, the second row still edits the sequence's link to Alpha.
    seq->removeLink (0);
    clickAt (*viewer->getModSliders()[1], -50.0);
    EXPECT_NEAR (scalarOf (*seq, alpha()), -0.5f, 0.02f);
    EXPECT_EQ (seq->getNumLinks(), 1);

    // A cleared modulator is retired: its row changes nothing, and links nothing.
    module->setModType (module->getMods().indexOf (lfo), ModType::blank);
    clickAt (*viewer->getModSliders()[0], 80.0);
    EXPECT_EQ (lfo->getNumLinks(), 0);
    EXPECT_EQ (alpha().getValueObject()->linkCount.load(), 1) << "only the sequence's link is left";
}

TEST_F (ModLinkViewerTest, ModulatorCentricRowsEditTheirOwnLinkOnly)
{
    auto* seq = module->addMod (ModType::seq);
    seq->addLink (&alpha(), 0.2f);
    seq->addLink (&beta(), 0.4f);
    seq->addLink (&gamma(), 0.6f);

    // A modulator-centric viewer has one row per link of the sequence, in link order: Alpha, Beta,
    // Gamma.
    auto* viewer = openViewer (*module, AutoMod::Ptr (seq));
    ASSERT_EQ (viewer->getModSliders().size(), 3);
    ASSERT_EQ (viewer->getParamSliders().size(), 3);
    EXPECT_EQ (viewer->getParamSliders()[2]->getParam(), &gamma());
    EXPECT_FALSE (viewer->getIcons().size() > 0 && viewer->getIcons()[0]->isVisible());

    clickAt (*viewer->getModSliders()[1], -50.0);
    EXPECT_NEAR (scalarOf (*seq, beta()), -0.5f, 0.02f);

    // The first link goes: the rows keep their parameters, and the first row edits nothing.
    seq->removeLink (0);
    clickAt (*viewer->getModSliders()[2], -50.0);
    EXPECT_NEAR (scalarOf (*seq, gamma()), -0.5f, 0.02f);
    EXPECT_NEAR (scalarOf (*seq, beta()), -0.5f, 0.02f) << "the link now at index 0 is not touched";
    clickAt (*viewer->getModSliders()[0], 90.0);
    EXPECT_EQ (seq->getNumLinks(), 2);
    EXPECT_EQ (alpha().getValueObject()->linkCount.load(), 0);
}

TEST_F (ModLinkViewerTest, AViewerWithoutLinksShowsTheAddButtonCentred)
{
    auto* seq = module->addMod (ModType::seq);
    // One viewer of each mode is opened, the second further right.
    for (auto* viewer : { openViewer (*module, &alpha()), openViewer (*module, AutoMod::Ptr (seq), { 300, 100 }) })
    {
        // Only a modulator-centric viewer reports a modulator.
        const auto modCentric = viewer->getModulator() != nullptr;
        EXPECT_EQ (viewer->getWidth(), 80);
        EXPECT_EQ (viewer->getHeight(), modCentric ? 132 : 156);
        // The 28-pixel button sits in the middle of the empty viewer: x = (80 - 28) / 2 = 26. For
        // y, (132 - 28) / 2 = 52 in modulator mode and (156 - 28) / 2 = 64 in parameter mode.
        EXPECT_EQ (viewer->getAddButton().getBounds(), juce::Rectangle<int> (26, modCentric ? 52 : 64, 28, 28));
    }
}

TEST_F (ModLinkViewerTest, TheAddMenusOfferOnlyWhatCanBeLinkedAndLinkTheChosenEntry)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto* audio = module->addMod (ModType::audio);
    auto* seq = module->addMod (ModType::seq);
    module->addMetaMod();

    // Alpha takes no audio-rate modulation: the menu lists LFO, SEQ, META (the audio modulator
    // is left out), so the second entry is the sequence.
    auto* viewer = openViewer (*module, &alpha());
    // (14, 14) is the centre of the 28-pixel add button.
    MouseDriver (viewer->getAddButton()).click ({ 14, 14 });
    // The menu opens asynchronously, so the test waits up to 3 s for a desktop component named
    // "menu".
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findDesktopComponent ("menu") != nullptr; }, 3000));
    // Entries are counted from 1, so 2 is the second entry, as the first-entry choice in the audio
    // case shows.
    quenvar::test::chooseMenuItem (*viewer->getPeer(), 2);
    // The chosen entry links only after the menu's callback has run, so the test pumps until it
    // has.
    ASSERT_TRUE (pumpUntil ([&] { return seq->getNumLinks() == 1; }, 3000));
    EXPECT_EQ (lfo->getNumLinks() + audio->getNumLinks(), 0);
    EXPECT_TRUE (pumpUntil ([&] { return viewer->getModSliders().size() == 1; })) << "rebuilt with the new row";

    // Gamma takes it: the audio modulator is the second entry.
    auto* gammaViewer = openViewer (*module, &gamma(), { 300, 100 });
    MouseDriver (gammaViewer->getAddButton()).click ({ 14, 14 });
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findDesktopComponent ("menu") != nullptr; }, 3000));
    quenvar::test::chooseMenuItem (*gammaViewer->getPeer(), 2);
    ASSERT_TRUE (pumpUntil ([&] { return audio->getNumLinks() == 1; }, 3000));
    EXPECT_EQ (audio->getLinks()[0].target.get(), &gamma());

    // The audio modulator's own menu offers only Gamma: its first entry.
    auto* audioViewer = openViewer (*module, AutoMod::Ptr (audio), { 500, 100 });
    // The audio modulator's links are cleared after its viewer opens and before its menu is shown.
    audio->clearLinks();
    MouseDriver (audioViewer->getAddButton()).click (audioViewer->getAddButton().getLocalBounds().getCentre());
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findDesktopComponent ("menu") != nullptr; }, 3000));
    quenvar::test::chooseMenuItem (*audioViewer->getPeer(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return audio->getNumLinks() == 1; }, 3000));
    EXPECT_EQ (audio->getLinks()[0].target.get(), &gamma());
}

TEST_F (ModLinkViewerTest, ViewersGoWithTheirInstance)
{
    auto* lfo = module->addMod (ModType::lfo);
    lfo->addLink (&alpha(), 0.5f);
    // SafePointers turn null once their viewers are deleted.
    juce::Component::SafePointer<ModLinkViewer> paramViewer (openViewer (*module, &alpha()));
    juce::Component::SafePointer<ModLinkViewer> modViewer (openViewer (*module, AutoMod::Ptr (lfo), { 300, 100 }));
    pumpFor (100);

    // No pumping happens in between, so the recorded viewers must be deleted during the instance's
    // destruction itself.
    module.reset();
    EXPECT_EQ (paramViewer.getComponent(), nullptr);
    EXPECT_EQ (modViewer.getComponent(), nullptr);
    pumpFor (100);
    // A fresh module is made because TearDown needs one.
    module = quenvar::test::makeEditedModule();
}

TEST_F (ModLinkViewerTest, AViewerWhoseInstanceWentDrawsAndEditsNothing)
{
    // Viewers nobody recorded (as a host that never built the editor): they outlive the instance.
    auto* lfo = module->addMod (ModType::lfo);
    lfo->addLink (&alpha(), 0.5f);
    // These viewers are never recorded, so the unique_ptrs own them and they outlive the module.
    std::unique_ptr<ModLinkViewer> paramViewer (new ModLinkViewer (module.get(), &alpha()));
    std::unique_ptr<ModLinkViewer> modViewer (new ModLinkViewer (module.get(), AutoMod::Ptr (lfo)));
    ASSERT_EQ (modViewer->getParamSliders().size(), 1);

    // After this reset, painting, setting slider values and opening both menus must all do
    // nothing.
    module.reset();
    for (auto* viewer : { paramViewer.get(), modViewer.get() })
    {
        juce::Image image (juce::Image::ARGB, viewer->getWidth(), viewer->getHeight(), true);
        juce::Graphics g (image);
        viewer->paintEntireComponent (g, false);
        for (auto* slider : viewer->getModSliders())
            slider->setValue (-40.0);
        viewer->showAddModMenu();
        viewer->showAddParamMenu();
    }
    // The lfo pointer stays valid here because the viewer still holds the modulator.
    EXPECT_EQ (lfo->getNumLinks(), 1) << "the modulator lives on in the viewer, untouched";
    module = quenvar::test::makeEditedModule();
}

TEST_F (ModLinkViewerTest, AViewerClosesAboutThreeSecondsAfterTheMouseLeftIt)
{
    // A second window gives the pointer somewhere to go that is outside the viewer.
    juce::Component elsewhere;
    elsewhere.setSize (200, 200);
    quenvar::uitest::TestWindow away (elsewhere, 600, 400);
    juce::Component::SafePointer<ModLinkViewer> viewer (openViewer (*module, &alpha()));
    // The viewer follows the pointer itself: it is moved, and the move is sent as well.
    const auto enter = [&] {
        juce::Desktop::setMousePosition (viewer->getScreenPosition() + juce::Point<int> (20, 20));
        MouseDriver (*viewer).move ({ 20, 20 });
    };
    const auto leave = [&] {
        juce::Desktop::setMousePosition (elsewhere.getScreenPosition() + juce::Point<int> (100, 100));
        MouseDriver (elsewhere).move ({ 100, 100 });
    };

    // Back within three seconds: the count starts again.
    enter();
    leave();
    pumpFor (1500);
    ASSERT_NE (viewer.getComponent(), nullptr);
    // The mouse comes back at 1.5 s and leaves at 1.8 s. At 3.8 s the viewer is still open,
    // because the wait counts from the last leave.
    enter();
    pumpFor (300);
    leave();
    pumpFor (2000);
    ASSERT_NE (viewer.getComponent(), nullptr) << "3.8 s open, but the mouse came back 2 s ago";

    // Away for good: it fades and goes.
    EXPECT_TRUE (pumpUntil ([&] { return viewer.getComponent() == nullptr; }, 5000));
}

TEST_F (ModLinkViewerTest, Screenshots)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto* seq = module->addMod (ModType::seq);
    auto* env = module->addMod (ModType::env);
    // Alpha gets three links with different scalars, one negative and one at full 1.0. The
    // sequence links three parameters, and the parameter values are moved off zero so both modes
    // show content.
    lfo->addLink (&alpha(), 0.6f);
    seq->addLink (&alpha(), -0.35f);
    env->addLink (&alpha(), 1.0f);
    seq->addLink (&beta(), 0.8f);
    seq->addLink (&gamma(), -0.5f);
    alpha().setNormalisedValue (0.7f, Notify::yes, 0.0);
    beta().setNormalisedValue (0.35f, Notify::yes, 0.0);
    gamma().setNormalisedValue (0.9f, Notify::yes, 0.0);

    auto* paramViewer = openViewer (*module, &alpha());
    auto* modViewer = openViewer (*module, AutoMod::Ptr (seq), { 400, 100 });
    // The pump lets the viewers paint before their snapshots are taken.
    pumpFor (100);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*paramViewer, "linkviewer-param.png"));
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*modViewer, "linkviewer-mod.png"));
}
