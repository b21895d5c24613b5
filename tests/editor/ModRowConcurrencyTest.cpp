// Every modulator kind plays on an audio thread while the row is open and mouse events edit
// curves, links, scalars and kinds; a seeded run of link edits, clears, retypes, removals and
// loads keeps every link count equal to the links. Meant to be run under ThreadSanitizer too,
// where it must report nothing:
//
//   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENVAR_TESTS=ON -DQUENVAR_SANITIZE=thread
//   cmake --build build/tsan --target editor_tests -j3
//   cd build/tsan && QUENVAR_OWN_TEST_DISPLAY=1 xvfb-run -a ./tests/editor_tests --gtest_filter='ModRowConcurrency*'
#include "editor/BlankModUI.h"
#include "editor/CurveEditor.h"
#include "editor/MetaModPanel.h"
#include "editor/ModLinkViewer.h"
#include "editor/ModRow.h"
#include "editor/ToggleModLink.h"
#include "engine/CurveMod.h"
#include "engine/InternalPlugin.h"
#include "engine/MetaMod.h"
#include "engine/MySharedData.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/editor/EditorTestSupport.h"
#include "ui/MV_Slider.h"
#include "ui/RegisteredObjects.h"
#include "ui/StyleSheet.h"

#include <atomic>
#include <map>
#include <thread>

using quenvar::test::TestModule;
using quenvar::uitest::MouseDriver;

namespace
{
/** Every link target's value object, with the number of links the effect's modulators hold to it. */
std::map<const ParameterValueObject*, int> linksPerTarget (InternalPlugin& effect)
{
    // Every parameter is seeded with zero, so a value object whose count is nonzero with no links
    // to it still shows up as a mismatch.
    std::map<const ParameterValueObject*, int> counts;
    for (auto* param : effect.params)
        counts[param->getValueObject()] = 0;
    // Meta knobs can also be targets. emplace adds them with zero and never overwrites an entry.
    for (auto* list : { &effect.getMods(), &effect.getMetaMods() })
    {
        const juce::ScopedLock sl (list->getLock());
        for (auto* mod : *list)
            if (auto* meta = dynamic_cast<MetaMod*> (mod))
                counts.emplace (meta->metaParam.getValueObject(), 0);
    }
    // Each list is walked under its own lock. A link whose target is gone gives a null pointer and
    // is skipped, and a target outside the seeded set is added by operator[].
    for (auto* list : { &effect.getMods(), &effect.getMetaMods() })
    {
        const juce::ScopedLock sl (list->getLock());
        for (auto* mod : *list)
            for (const auto& link : mod->getLinks())
                if (auto* target = link.target.get())
                    ++counts[target->getValueObject()];
    }
    return counts;
}

/** Each target's link count equals the links to it; returns the first mismatch or empty. */
juce::String countMismatch (InternalPlugin& effect)
{
    // Entries are checked in pointer order. The first value object whose count differs from its
    // link total is reported, for example "count 2 for 1 links", and an empty string means every
    // count matched.
    for (const auto& [valueObject, links] : linksPerTarget (effect))
        if (valueObject != nullptr && valueObject->linkCount.load() != links)
            return "count " + juce::String (valueObject->linkCount.load()) + " for " + juce::String (links) + " links";
    return {};
}

/** The effect's modulators and meta knobs as new references. */
juce::ReferenceCountedArray<AutoMod> allMods (InternalPlugin& effect)
{
    // The array copies are taken under each list's lock and hold references. A modulator removed
    // during a step therefore stays alive for whoever walks the copy.
    juce::ReferenceCountedArray<AutoMod> all;
    for (auto* list : { &effect.getMods(), &effect.getMetaMods() })
    {
        const juce::ScopedLock sl (list->getLock());
        all.addArray (*list);
    }
    return all;
}

struct Stage : juce::Component
{
    // The stage lays out three parameter sliders at x = 20, 110 and 200 (each 70 by 80), with the
    // row under them at y = 110.
    explicit Stage (InternalPlugin& effect) : row (&effect)
    {
        sheet.setSeedColour (StyleSheet::defaultSeedColour());
        setLookAndFeel (&sheet);
        for (int i = 0; i < 3; ++i)
        {
            auto* slider = sliders.add (new MV_Slider (effect.params[i]));
            slider->setBounds (20 + 90 * i, 10, 70, 80);
            addAndMakeVisible (slider);
        }
        addAndMakeVisible (row);
        setSize (1200, 330);
        row.setBounds (0, 110, 1200, 210);
    }
    ~Stage() override
    {
        // Children and sliders go before the look-and-feel is reset. The sheet, declared first, is
        // destroyed last, after the components that use it.
        removeAllChildren();
        sliders.clear();
        setLookAndFeel (nullptr);
    }

    StyleSheet sheet;
    juce::OwnedArray<MV_Slider> sliders;
    ModRow row;
};
} // namespace

class ModRowConcurrency : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        module = quenvar::test::makeEditedModule();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        deleteRegisteredObjects (module.get());
        // Link mode and selection live in the shared data, so they are reset here to keep them
        // from reaching the next test.
        shared->endLinkMode();
        shared->setSelectedMod (nullptr);
        pumpFor (50);
        module.reset();
        shared.reset();
        QuenvarTest::TearDown();
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<TestModule> module;
};

TEST_F (ModRowConcurrency, EveryKindPlaysWhileEventsEditCurvesLinksScalarsAndKinds)
{
    for (const auto kind : { ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve, ModType::audio })
        module->addMod (kind);
    auto* curveMod = dynamic_cast<CurveMod*> (module->getMods()[5].get());
    ASSERT_NE (curveMod, nullptr);
    // The extra reference keeps the curve alive while the audio thread reads it, even after a
    // retype replaces the modulator.
    const AutoMod::Ptr keepCurve (curveMod); // the audio thread reads it even once it is retyped

    Stage stage (*module);
    // The curve editor edits the same curve object that the audio thread evaluates.
    CurveEditor curveField (&curveMod->curve);
    curveField.setBounds (300, 10, 300, 90);
    stage.addAndMakeVisible (curveField);
    quenvar::uitest::TestWindow window (stage, 10, 10);
    auto& row = stage.row;
    // The test waits until the row has one container per modulator and its meta panel shows two
    // knobs.
    ASSERT_TRUE (pumpUntil ([&] { return row.getNumContainers() == module->getMods().size() && row.getMetaPanel().getNumKnobs() == 2; }));
    // The blocks below play the curve only once the module has loaded its settings.
    ASSERT_TRUE (pumpUntilSettingsLoaded (*module));

    // The audio thread: blocks of a swelling sine; it notes the curve value it plays at 0.37.
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };
    std::atomic<float> playedAt37 { -1.0f };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Each block is a sine at 0.01 radians per sample. Its amplitude swells over 30 blocks
        // from 0 to 0.6 × 29/30 and then starts again.
        for (int n = 0; ! stop; ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.6f * std::sin ((float) (n * 256 + i) * 0.01f) * (float) (n % 30) / 30.0f);
            module->processBlock (buffer, midi);
            // A single non-finite sample in any block fails the test at the end.
            if (! quenvar::test::allFinite (buffer))
                finite = false;
            // The curve value that audio plays at 0.37 is stored after every block, for the
            // paint-time comparison.
            playedAt37 = curveMod->curve.evaluateAudio (0.37f);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // A fixed seed makes the sequence of actions the same on every run.
    juce::Random random (3317);
    // The mouse moves into the container and over the button before clicking. The click only
    // happens if the button is then visible.
    const auto clickButton = [&] (ModRow::ModContainer& container, juce::Button& button) {
        MouseDriver mouse (container);
        mouse.move ({ container.getWidth() / 2, 10 });
        mouse.move (button.getBounds().getCentre());
        if (button.isVisible())
            MouseDriver (button).click (button.getLocalBounds().getCentre());
    };
    auto paintsChecked = 0;

    for (int step = 0; step < 120; ++step)
    {
        // Step 0 is always a curve edit, so a held paint gets a chance to be checked.
        const auto action = step == 0 ? 0 : random.nextInt (5);
        auto* container = row.getContainer (random.nextInt (row.getNumContainers()));
        if (container == nullptr)
            continue;

        if (action == 0)
        {
            // Curve edits in a curve editor over the played curve: a point added or removed, a drag.
            {
                auto& field = curveField;
                MouseDriver mouse (field);
                // jmax keeps nextInt from getting zero when the field has no size.
                const juce::Point<int> at (random.nextInt (juce::jmax (1, field.getWidth())), random.nextInt (juce::jmax (1, field.getHeight())));
                mouse.doubleClick (at);
                mouse.dragBy (at, { random.nextInt (41) - 20, random.nextInt (41) - 20 });

                // A paint held while blocks play: they play the edit just made.
                if (paintsChecked < 5)
                {
                    // The hook runs inside paint and waits for three more blocks, with a 2 s
                    // limit. The value audio played must then equal the value the editor evaluates
                    // for the same curve.
                    field.whilePainting = [&] {
                        const auto until = blocks.load() + 3;
                        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
                        while (blocks.load() < until && juce::Time::getMillisecondCounter() < deadline)
                            std::this_thread::sleep_for (std::chrono::milliseconds (1));
                        EXPECT_NEAR (playedAt37.load(), curveMod->curve.evaluate (0.37f), 1e-6f) << "step " << step;
                        ++paintsChecked;
                    };
                    // A snapshot forces a paint right away, which runs the hook.
                    juce::ignoreUnused (field.createComponentSnapshot (field.getLocalBounds()));
                    field.whilePainting = nullptr;
                }
            }
        }
        else if (action == 1)
        {
            // A link press: link mode on a modulator, then a slider pressed with or without Shift.
            clickButton (*container, container->getLinkButton());
            const auto mods = random.nextBool() ? juce::ModifierKeys::shiftModifier : 0;
            // (35, 30) lies inside the 70 by 80 slider, and the press is made with the left button
            // and sometimes Shift.
            MouseDriver (*stage.sliders[random.nextInt (3)]).click ({ 35, 30 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | mods));
            if (random.nextBool())
                MouseDriver (*row.getMetaPanel().getKnob (random.nextInt (2))).click ({ 15, 15 });
            // Ending link mode makes every step start outside it.
            shared->endLinkMode();
        }
        else if (action == 2)
        {
            // Scalars through a modulator-centric viewer.
            clickButton (*container, container->getShowLinksButton());
            // Only a viewer opened by the show-links button is on the desktop here. Its rows are
            // clicked at random heights, and then it is deleted directly.
            if (auto* viewer = quenvar::uitest::findOnDesktop<ModLinkViewer>())
            {
                for (auto* slider : viewer->getModSliders())
                    MouseDriver (*slider).click ({ slider->getWidth() / 2, random.nextInt (juce::jmax (1, slider->getHeight())) });
                delete viewer;
            }
        }
        else if (action == 3)
        {
            // A kind changed: cleared (switched off first), then chosen on the type chooser.
            if (container->getMod()->getType() != ModType::blank)
            {
                // The modulator is switched off before it is cleared. The pump then lets the type
                // chooser appear, and one of its six tiles is picked.
                clickButton (*container, container->getEnableButton());
                clickButton (*container, container->getClearButton());
            }
            pumpFor (20);
            if (auto* chooser = dynamic_cast<BlankModUI*> (container->getEditor()); chooser != nullptr && chooser->isShowing())
            {
                auto* tile = chooser->getTiles()[random.nextInt (6)];
                MouseDriver (*tile).click (tile->getLocalBounds().getCentre());
            }
        }
        else
        {
            // Selection moves (containers open and close).
            MouseDriver (*container).click ({ container->getWidth() / 2, 8 });
        }
        // The pump lets queued work finish, and the link counts are checked after each step.
        pumpFor (5);
        EXPECT_EQ (countMismatch (*module), "") << "step " << step;
    }

    // The audio thread is stopped and joined before anything it wrote is checked.
    stop = true;
    audio.join();
    stage.removeChildComponent (&curveField);
    EXPECT_TRUE (finite.load());
    // More than 50 blocks show that audio really ran alongside the edits.
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (paintsChecked, 0) << "a paint was held while blocks played";
    EXPECT_EQ (countMismatch (*module), "");
    // The test's own references from allMods are used to clear the links.
    for (auto* mod : allMods (*module))
        mod->clearLinks();
}

TEST_F (ModRowConcurrency, ARandomRunOfLinkEditsAndListChangesKeepsCountsEqualToLinks)
{
    juce::Random random (20240521);
    const int kinds[] = { ModType::lfo, ModType::env, ModType::adsr, ModType::seq, ModType::curve, ModType::blank };
    module->addMetaMod();
    module->addMetaMod();
    // The list of saved states starts with the first state, and later steps may add more.
    juce::Array<juce::ValueTree> saved { module->createStateTree() };

    for (int step = 0; step < 600; ++step)
    {
        // The list is rebuilt each step because modulators are added, removed and retyped as the
        // run goes on.
        auto mods = allMods (*module);
        auto* mod = mods[random.nextInt (mods.size())].get();
        juce::Array<MidiParam*> targets;
        for (auto* p : module->params)
            targets.add (p);
        // A meta knob's own parameter is left out when that knob is the chosen modulator.
        for (auto* m : module->getMetaMods())
            if (auto* meta = dynamic_cast<MetaMod*> (m); meta != nullptr && meta != mod)
                targets.add (&meta->metaParam);
        auto* target = targets[random.nextInt (targets.size())];

        // There are eight outcomes. Toggle links (0 and 1, twice as likely), set a scalar to 0 or
        // to a value in [-1, 1), clear, retype, add (up to 10) or remove, load a saved state, or
        // save one.
        switch (random.nextInt (8))
        {
            case 0:
            case 1:
            {
                const juce::ModifierKeys choices[] = { {}, juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                                       juce::ModifierKeys::altModifier };
                toggleModLink (target, mod, choices[random.nextInt (4)]);
                break;
            }
            case 2:
                if (mod->getNumLinks() > 0)
                    mod->setLinkScalar (random.nextInt (mod->getNumLinks()), random.nextBool() ? 0.0f : random.nextFloat() * 2.0f - 1.0f);
                break;
            case 3:
                if (module->getMods().size() > 0)
                    module->setModType (random.nextInt (module->getMods().size()), ModType::blank); // a clear
                break;
            case 4:
                module->setModType (random.nextInt (module->getMods().size()), kinds[random.nextInt (6)]);
                break;
            case 5:
                if (random.nextBool() && module->getMods().size() < 10)
                    module->addMod (kinds[random.nextInt (6)]);
                else
                    module->removeMod (random.nextInt (module->getMods().size()));
                break;
            case 6:
            {
                const juce::ScopedLock sl (module->getLoadLock());
                // Loading runs under the load lock, and a copy is read so the saved tree stays as
                // it was.
                module->readStateNode (saved[random.nextInt (saved.size())].createCopy());
                break;
            }
            default:
                saved.add (module->createStateTree());
                break;
        }
        // Every 50 steps, starting at step 0, unused objects are let go, so count checks also run
        // after releases.
        if (step % 50 == 0)
            module->getReleasePool().releaseUnused();
        // ASSERT stops the run at the first step where a count and its links disagree.
        ASSERT_EQ (countMismatch (*module), "") << "step " << step;
    }
    for (auto* m : allMods (*module))
        m->clearLinks();
    EXPECT_EQ (countMismatch (*module), "");
}
