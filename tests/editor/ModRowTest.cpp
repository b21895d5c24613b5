// The modulation row and its side panels driven by mouse events through their windows: building
// from the effect's lists, clearing, pinning, layout, link mode and its link presses, meta knobs,
// two instances in one process, and a row that never waits for a busy list.
#include "editor/BlankModUI.h"
#include "editor/MetaModPanel.h"
#include "editor/MidiModPanel.h"
#include "editor/ModRow.h"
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
#include <thread>

using quenvar::test::TestModule;
using quenvar::uitest::MouseDriver;
using Container = ModRow::ModContainer;

namespace
{
/** An editor stand-in: the effect's three parameters as sliders over its modulation row, on a
    style sheet of its own. */
struct EditorStage : juce::Component
{
    // The row is built on the effect's address, and slider i is bound to the effect's parameter i,
    // for the first three parameters only.
    explicit EditorStage (InternalPlugin& effect, int width = 900) : row (&effect)
    {
        // The sheet is seeded before it becomes this component's look-and-feel, so the sliders and
        // the row added below take their colours from a seeded sheet.
        sheet.setSeedColour (StyleSheet::defaultSeedColour());
        setLookAndFeel (&sheet);
        for (int i = 0; i < 3; ++i)
        {
            auto* slider = sliders.add (new MV_Slider (effect.params[i]));
            slider->setCaption ({});
            // x = 20 + 90 * i puts the three 70 by 80 sliders at 20, 110 and 200, all between y 10
            // and 90, so they sit above the row that starts at y 110.
            slider->setBounds (20 + 90 * i, 10, 70, 80);
            addAndMakeVisible (slider);
        }
        addAndMakeVisible (row);
        setSize (width, 330);
        // The row fills the stage's width from y 110 and is 210 high, which leaves 10 pixels below
        // it in the 330-high stage; the tests' expected panel and container heights of 210 come
        // from this.
        row.setBounds (0, 110, width, 210);
    }
    // Children are removed and the sliders freed before the look-and-feel is cleared; the sheet is
    // a member destroyed after this body, and JUCE expects no component to still use a
    // look-and-feel when it is deleted.
    ~EditorStage() override
    {
        removeAllChildren();
        sliders.clear();
        setLookAndFeel (nullptr);
    }
    // The background is the sheet's background colour, so snapshots of the stage show the palette
    // the row draws on.
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }

    StyleSheet sheet;
    juce::OwnedArray<MV_Slider> sliders;
    // Members are built in declaration order (sheet, sliders, row) and destroyed in reverse, so
    // the row goes before the sheet it paints with.
    ModRow row;
};

// Averages the HSB brightness of every pixel; the jmax with 1 keeps an empty image from dividing
// by zero, and such an image gives 0.
float meanBrightness (const juce::Image& image)
{
    double sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getBrightness();
    return (float) (sum / (double) juce::jmax (1, image.getWidth() * image.getHeight()));
}

/** Reads a state into the module at once, as its load thread would. */
void loadNow (InternalPlugin& module, const juce::ValueTree& state)
{
    // The module's load lock is held around the read, so the state is applied synchronously on the
    // calling thread while nothing else loads into the module.
    const juce::ScopedLock sl (module.getLoadLock());
    module.readStateNode (state);
}

// Always sets the left button and keeps any extra flags; for example, left (shift) gives a
// left-button press with shift held.
juce::ModifierKeys left (juce::ModifierKeys extra = {})
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra.getRawFlags());
}
} // namespace

// Each test gets a fresh edited module, the shared data, and lists of the stages and windows it
// opened so that TearDown can close them in a safe order.
class ModRowTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
        module = quenvar::test::makeEditedModule();
    }

    // Windows close before the stages they show, and a short pump lets pending callbacks run
    // before each module's registered objects are deleted and the modules freed; link mode and the
    // selection live in the shared data, so they are cleared before it is released.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        windows.clear();
        stages.clear();
        pumpFor (50);
        for (auto* m : modules)
            deleteRegisteredObjects (m);
        module.reset();
        other.reset();
        shared->endLinkMode();
        shared->setSelectedMod (nullptr);
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** A stage for an effect on the desktop, its row built. */
    EditorStage& open (TestModule& effect, int y = 20, int width = 900)
    {
        // The stage is owned by the fixture and shown in its own window at (20, y); a module
        // opened twice is listed only once for cleanup.
        auto* stage = stages.add (new EditorStage (effect, width));
        windows.push_back (std::make_unique<quenvar::uitest::TestWindow> (*stage, 20, y));
        modules.addIfNotAlreadyThere (&effect);
        // Opening waits until the row has caught up with the effect, so callers can use its
        // containers and meta knobs at once.
        EXPECT_TRUE (pumpUntil ([&] { return settled (stage->row); }));
        return *stage;
    }

    /** The row shows a container (with an editor) per modulator and a knob per meta knob. */
    bool settled (ModRow& row)
    {
        // The effect's meta list is empty until a row is shown (the first test checks this), so
        // requiring it to be non-empty also waits for the meta knobs to appear; a MIDI modulator,
        // which gets no container, keeps the container count from ever matching here.
        auto* effect = row.getEffect();
        if (effect == nullptr || row.getNumContainers() != effect->getMods().size()
            || row.getMetaPanel().getNumKnobs() != effect->getMetaMods().size() || effect->getMetaMods().isEmpty())
            return false;
        // Each container must show the modulator at its own index and already have an editor; a
        // stale order or a missing editor counts as not settled.
        for (int i = 0; i < row.getNumContainers(); ++i)
            if (row.getContainer (i)->getMod() != effect->getMods()[i].get() || row.getContainer (i)->getEditor() == nullptr)
                return false;
        return true;
    }

    Container& containerOf (EditorStage& stage, AutoMod* mod)
    {
        // Waits for the row to settle first, then searches by modulator; if none matches, the
        // failure is recorded and container 0 is returned so the test can go on reporting.
        pumpUntil ([&] { return settled (stage.row); });
        for (int i = 0; i < stage.row.getNumContainers(); ++i)
            if (stage.row.getContainer (i)->getMod() == mod)
                return *stage.row.getContainer (i);
        ADD_FAILURE() << "no container";
        return *stage.row.getContainer (0);
    }

    /** Moves over a container (its buttons show) and clicks one of its buttons. */
    void clickButton (Container& container, juce::Button& button, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // Waits up to two seconds for the container to stop animating, because its buttons move
        // while its width changes and a click aimed at a moving button could miss.
        pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating (&container); }, 2000);
        MouseDriver mouse (container);
        // The pointer first enters near the container's top middle so that its buttons show, and
        // then moves to the button's centre before the click.
        mouse.move ({ container.getWidth() / 2, 10 });
        mouse.move (button.getBounds().getCentre());
        // On failure, the message lists what decides whether the button shows: open, pinned,
        // enabled and the modulator's type.
        ASSERT_TRUE (button.isVisible()) << button.getName() << " open " << container.isOpen() << " pinned " << container.isPinned()
                                         << " enabled " << container.getMod()->enabled.load() << " type " << container.getMod()->getType();
        MouseDriver (button).click (button.getLocalBounds().getCentre(), mods);
    }

    /** Puts a modulator's container in link mode with its link button. */
    void startLinkMode (EditorStage& stage, AutoMod* mod)
    {
        // A press on the container's link button must turn link mode on with this modulator as the
        // selected one; later link presses depend on both.
        auto& container = containerOf (stage, mod);
        clickButton (container, container.getLinkButton());
        ASSERT_TRUE (shared->isLinkModeOn());
        ASSERT_EQ (shared->getSelectedMod(), mod);
    }

    void pressSlider (EditorStage& stage, int index, juce::ModifierKeys mods = {})
    {
        auto& slider = *stage.sliders[index];
        // (35, 30) is the horizontal middle of the 70-wide slider and well inside its 80-pixel
        // height; the press always uses the left button, plus any given modifiers.
        MouseDriver (slider).click ({ 35, 30 }, left (mods));
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<TestModule> module, other;
    juce::OwnedArray<EditorStage> stages;
    std::vector<std::unique_ptr<quenvar::uitest::TestWindow>> windows;
    // Modules whose stages were opened; TearDown deletes their registered objects, and a case that
    // frees its own effect must remove it from this list first.
    juce::Array<TestModule*> modules;
};

// A new effect's meta list is empty until a row is shown; opening one adds two meta knobs, in a
// 120-wide panel as tall as the row, and a container for the single modulator the module starts
// with.
TEST_F (ModRowTest, ANewEffectShowsTwoMetaKnobsAndNoMidiPanel)
{
    ASSERT_TRUE (module->getMetaMods().isEmpty());
    auto& stage = open (*module);
    EXPECT_EQ (module->getMetaMods().size(), 2);
    EXPECT_EQ (stage.row.getMetaPanel().getNumKnobs(), 2);
    EXPECT_EQ (stage.row.getMetaPanel().getBounds(), juce::Rectangle<int> (0, 0, 120, 210));
    EXPECT_FALSE (stage.row.getMidiPanel().isVisible()) << "the effect has no MIDI modulators";
    EXPECT_EQ (stage.row.getNumContainers(), 1);
}

// The edited module starts with one modulator, so the LFO sits at index 1 and the sequencer at
// index 2.
TEST_F (ModRowTest, ClearingTurnsAModulatorBlankInPlaceAndRemovesABlankOne)
{
    auto* lfo = module->addMod (ModType::lfo);
    module->addMod (ModType::seq);
    auto& stage = open (*module);

    // Active modulators offer no clear button: switched off first.
    auto& container = containerOf (stage, lfo);
    clickButton (container, container.getEnableButton());
    EXPECT_FALSE (lfo->enabled.load());
    // Clearing a switched-off LFO keeps the list at three modulators and replaces the one at index
    // 1 with a blank, so the sequencer's place does not change.
    clickButton (container, container.getClearButton());
    ASSERT_EQ (module->getMods().size(), 3);
    EXPECT_EQ (module->getMods()[1]->getType(), ModType::blank) << "cleared in place";
    EXPECT_EQ (module->getMods()[2]->getType(), ModType::seq);
    // The row swaps in the blank editor asynchronously, so the test waits for it.
    ASSERT_TRUE (pumpUntil ([&] { return dynamic_cast<BlankModUI*> (stage.row.getContainer (1)->getEditor()) != nullptr; }));

    // A blank one goes; the last one left stays, blank.
    auto& blank = *stage.row.getContainer (1);
    clickButton (blank, blank.getClearButton());
    EXPECT_EQ (module->getMods().size(), 2);
    ASSERT_TRUE (pumpUntil ([&] { return stage.row.getNumContainers() == 2; }));
    // Removing index 1 now drops the sequencer, which leaves the module's first modulator as the
    // only one.
    module->removeMod (1);
    ASSERT_TRUE (pumpUntil ([&] { return stage.row.getNumContainers() == 1; }));
    auto& last = *stage.row.getContainer (0);
    // Clearing the only modulator keeps the list at one modulator and turns that modulator blank
    // instead of leaving an empty row.
    clickButton (last, last.getClearButton());
    EXPECT_EQ (module->getMods().size(), 1);
    EXPECT_EQ (module->getMods()[0]->getType(), ModType::blank);
}

TEST_F (ModRowTest, TheAddButtonAddsABlankModulatorShownPinned)
{
    auto& stage = open (*module);
    // The click at (10, 50) lands inside the add button; the modulator count goes from 1 to 2,
    // with the new one at the end.
    MouseDriver (stage.row.getAddButton()).click ({ 10, 50 });
    ASSERT_EQ (module->getMods().size(), 2);
    EXPECT_EQ (module->getMods()[1]->getType(), ModType::blank);
    ASSERT_TRUE (pumpUntil ([&] { return settled (stage.row); }));
    EXPECT_TRUE (stage.row.getContainer (1)->isPinned());
    // 250 is an open container's width; a closed one is 100, as the next test shows.
    EXPECT_TRUE (pumpUntil ([&] { return stage.row.getContainer (1)->getWidth() == 250; })) << "pinned open";
}

TEST_F (ModRowTest, UnpinningTheSelectedModulatorClosesItAtOnce)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto& stage = open (*module);
    auto& container = containerOf (stage, lfo);
    // A newly added LFO's container opens pinned, so the test waits for its full width before
    // pressing the pin.
    ASSERT_TRUE (pumpUntil ([&] { return container.getWidth() == 250; }));

    // The press on the pin selects the modulator first; the unpin then clears the selection.
    clickButton (container, container.getPinButton());
    EXPECT_FALSE (container.isPinned());
    EXPECT_EQ (shared->getSelectedMod(), nullptr);
    EXPECT_FALSE (container.isOpen());
    // Closing animates the width from 250 down to 100, after which the editor is hidden.
    EXPECT_TRUE (pumpUntil ([&] { return container.getWidth() == 100; }));
    EXPECT_FALSE (container.getEditor()->isVisible());
}

TEST_F (ModRowTest, AContainersFramesRepaintOnlyItsTraceAndOnlyWhileItShows)
{
    // A probe over the container sees every paint that reaches it. An open container's frames
    // (its editor animates on its own) never repaint its title strip; a closed one's repaint
    // the strip of its output trace alone.
    struct Probe : juce::Component
    {
        void paint (juce::Graphics& g) override { clips.push_back (g.getClipBounds()); }
        std::vector<juce::Rectangle<int>> clips;
    };

    auto* lfo = module->addMod (ModType::lfo);
    auto& stage = open (*module);
    auto& container = containerOf (stage, lfo);
    ASSERT_TRUE (pumpUntil ([&] { return container.getWidth() == 250; }));
    Probe probe;
    // The probe lets mouse events through, so the container still sees the pointer that shows its
    // buttons.
    probe.setInterceptsMouseClicks (false, false);
    container.addAndMakeVisible (probe);
    // The probe is resized to the container each time because the container's width differs
    // between the open and closed phases.
    const auto framesSeen = [&] {
        // The buttons' fades (half a second once the pointer has left) are over first.
        probe.setBounds (container.getLocalBounds());
        pumpFor (1000);
        probe.clips.clear();
        pumpFor (500);
    };

    framesSeen();
    // The title strip is taken as rows 4 to 15 across the container's full width.
    const juce::Rectangle<int> title (0, 4, container.getWidth(), 12);
    for (const auto& clip : probe.clips)
        EXPECT_FALSE (clip.intersects (title)) << "open: " << clip.toString();

    clickButton (container, container.getPinButton());
    ASSERT_TRUE (pumpUntil ([&] { return container.getWidth() == 100 && ! juce::Desktop::getInstance().getAnimator().isAnimating (&container); }));
    // The pointer is parked 40 pixels below and to the right of the stage, so the container's
    // buttons fade and their repaints end before the frames are recorded.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (stage.getScreenBounds().getBottomRight().toFloat() + juce::Point<float> (40.0f, 40.0f));
    framesSeen();
    EXPECT_FALSE (probe.clips.empty()) << "the trace moves";
    const auto h = container.getHeight();
    for (const auto& clip : probe.clips)
        EXPECT_GE (clip.getY(), h / 2 - 8) << "closed: " << clip.toString();
    container.removeChildComponent (&probe);
}

TEST_F (ModRowTest, TextsInAContainerReadOnItsFillWhateverTheModulatorColour)
{
    // Bright modulator colours (yellow, green, cyan) seed a light palette background; the
    // container paints dark, and its editor's captions must read on that.
    auto* lfo = module->addMod (ModType::lfo);
    auto& stage = open (*module);
    auto& container = containerOf (stage, lfo);
    ASSERT_TRUE (pumpUntil ([&] { return container.getWidth() == 250; }));

    // Ten hues from 0 to 0.9 in steps of 0.1, at saturation and value 0.9, cover the colour wheel.
    for (int i = 0; i < 10; ++i)
    {
        lfo->colour = juce::Colour::fromHSV (0.1f * (float) i, 0.9f, 0.9f, 1.0f);
        // The rebuild makes the container pick up the new colour before its snapshot is taken.
        stage.row.rebuild();
        // A knob's caption (its label, under it).
        juce::Label* caption = nullptr;
        // The first visible caption of a knob that is not a switch is used; switches are skipped.
        for (auto* child : container.getEditor()->getChildren())
            if (auto* slider = dynamic_cast<MV_Slider*> (child); slider != nullptr && ! slider->isSwitch() && slider->getLabel().isVisible())
            {
                caption = &slider->getLabel();
                break;
            }
        ASSERT_NE (caption, nullptr);
        ASSERT_TRUE (caption->getText().isNotEmpty());

        const auto area = container.getLocalArea (caption, caption->getLocalBounds());
        // The snapshot covers the caption's area in container coordinates, including children, so
        // it shows the caption over the container's own fill.
        const auto image = container.createComponentSnapshot (area, true, 1.0f);
        auto darkest = juce::Colours::white, brightest = juce::Colours::black;
        // Contrast against black ranks the pixels by lightness; starting from white and black, the
        // loop keeps the lightest and darkest pixels, and those two must differ by a ratio of at
        // least 3.
        const auto light = [] (juce::Colour c) { return StyleSheet::contrastRatio (c, juce::Colours::black); };
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                darkest = light (c) < light (darkest) ? c : darkest;
                brightest = light (c) > light (brightest) ? c : brightest;
            }
        EXPECT_GE (StyleSheet::contrastRatio (brightest, darkest), 3.0) << "hue " << 0.1 * i << ": \"" << caption->getText() << "\"";
    }
}

TEST_F (ModRowTest, ManyContainersScrollAndFewAreCentred)
{
    auto& stage = open (*module);
    auto& viewport = stage.row.getViewport();
    // The viewport starts at 124 (the 120-wide meta panel plus 4) and is 900 - 128 = 772 wide.
    EXPECT_EQ (viewport.getBounds(), juce::Rectangle<int> (124, 0, 900 - 128, 210));
    const auto* first = stage.row.getContainer (0);
    // Each container takes 252 (250 plus 2) and the "+" area 20, so one container gives 272 of
    // content, centred at (772 - 272) / 2 = 250.
    EXPECT_TRUE (pumpUntil ([&] { return first->getX() == (772 - 272) / 2; })) << "centred";
    EXPECT_EQ (first->getHeight(), 210);

    for (int i = 0; i < 4; ++i)
        module->addMod (ModType::lfo);
    ASSERT_TRUE (pumpUntil ([&] { return settled (stage.row); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating (stage.row.getContainer (0)); }));
    // Five containers need 5 * 252 + 20 = 1280, which exceeds 772, so the content starts at x 0
    // and scrolls.
    EXPECT_EQ (stage.row.getContainer (0)->getX(), 0) << "the content grows and starts at the left";
    EXPECT_EQ (viewport.getViewedComponent()->getWidth(), 5 * 252 + 20);
    EXPECT_TRUE (viewport.getHorizontalScrollBar().isVisible());
    // Once the horizontal scroll bar shows, the containers lose its thickness from their 210
    // height.
    EXPECT_EQ (stage.row.getContainer (0)->getHeight(), 210 - viewport.getScrollBarThickness());
}

TEST_F (ModRowTest, PlusScrollsAFullRowByTheLeastThatShowsTheNewContainerWhole)
{
    // The strip is 772 wide and every new container is pinned open (250 + 2): one container
    // leaves room for another; three fill it, and "+" is reached by scrolling to the end.
    const struct
    {
        int lfos;
        bool scrolledToTheEnd;
    } cases[] = { { 0, false }, { 2, true }, { 3, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lfos);
        auto effect = quenvar::test::makeEditedModule();
        for (int i = 0; i < c.lfos; ++i)
            effect->addMod (ModType::lfo);
        auto& stage = open (*effect);
        auto& row = stage.row;
        auto& viewport = row.getViewport();
        ASSERT_TRUE (pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 3000));
        if (c.scrolledToTheEnd)
            viewport.setViewPosition (viewport.getViewedComponent()->getWidth() - viewport.getViewWidth(), 0);
        const auto before = viewport.getViewArea();
        auto& plus = row.getAddButton();
        ASSERT_TRUE (before.contains (plus.getBounds())) << "the user sees \"+\"";

        MouseDriver (plus).click (plus.getLocalBounds().getCentre());
        ASSERT_TRUE (pumpUntil ([&] { return settled (row); }));
        ASSERT_TRUE (pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 3000));
        auto* added = row.getContainer (row.getNumContainers() - 1);
        ASSERT_EQ (added->getMod(), effect->getMods().getLast().get());

        const auto view = viewport.getViewArea();
        EXPECT_TRUE (view.contains (added->getBounds())) << view.toString() << " shows " << added->getBounds().toString();
        // A container that already shows whole must not scroll the view; otherwise the view's
        // right edge must land exactly on the container's right edge.
        if (before.contains (added->getBounds()))
            EXPECT_EQ (view, before) << "no scroll where it shows already";
        else
            EXPECT_EQ (view.getRight(), added->getRight()) << "scrolled by the least";
        if (c.lfos == 3)
            EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "modrow-added-to-a-full-row.png"));

        // Each case closes its window and stage and deletes the effect's registered objects before
        // the effect goes out of scope, and takes the effect off the cleanup list so that TearDown
        // never reaches a freed effect.
        windows.pop_back();
        stages.removeObject (&stage);
        pumpFor (50);
        deleteRegisteredObjects (effect.get());
        modules.removeFirstMatchingValue (effect.get());
    }
}

TEST_F (ModRowTest, ModulatorsOfTheMidiKindGetNoContainer)
{
    module->addMod (ModType::lfo);
    module->addMod (ModType::seq);
    auto& stage = open (*module);
    ASSERT_EQ (stage.row.getNumContainers(), 3);
    // Turning the LFO into a MIDI modulator removes its container on rebuild, so the sequencer's
    // container moves to index 1.
    module->getMods()[1]->setType (ModType::midi);
    stage.row.rebuild();
    EXPECT_EQ (stage.row.getNumContainers(), 2);
    EXPECT_EQ (stage.row.getContainer (1)->getMod(), module->getMods()[2].get());
    module->getMods()[1]->setType (ModType::blank);
}

TEST_F (ModRowTest, TheTimerNeverWaitsForABusyList)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto& stage = open (*module);
    auto& container = containerOf (stage, lfo);
    ASSERT_TRUE (pumpUntil ([&] { return container.getWidth() == 250; }));

    // An open container squeezed behind the row's back needs a rebuild, which the timer holds
    // off while another thread holds the list.
    // The list stays held until the test lets it go (or, should the message loop hang on it, for
    // at most half a minute), so that the loop's progress below happens while it is held however
    // slowly this machine runs.
    std::atomic<bool> locked { false }, release { false }, heldUntilReleased { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (module->getMods().getLock());
        locked = true;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (! release && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        heldUntilReleased = release.load();
    });
    // Waits for the holder to take the lock before any change, so the timer never sees the list
    // free.
    while (! locked)
        std::this_thread::yield();

    // Narrowing the open container from 250 to 120 makes the row need a rebuild that only the list
    // lock stands in the way of.
    container.setBounds (container.getBounds().withWidth (120));
    auto ticks = 0;
    juce::Timer::callAfterDelay (100, [&] { ++ticks; });
    juce::Timer::callAfterDelay (400, [&] { ++ticks; });
    // Two delayed callbacks, at 100 and 400 ms, must both fire within 20 seconds, so the message
    // loop keeps turning while the list is held.
    EXPECT_TRUE (pumpUntil ([&] { return ticks == 2; }, 20000)) << "the message loop ran on";
    EXPECT_EQ (container.getWidth(), 120) << "no rebuild while the list is busy";

    release = true;
    holder.join();
    EXPECT_TRUE (heldUntilReleased) << "the message loop waited for the list";
    // Once the lock is released, a rebuild restores the open width of 250 within three seconds.
    EXPECT_TRUE (pumpUntil ([&] { return container.getWidth() == 250; }, 3000)) << "repaired once the list is free";
}

TEST_F (ModRowTest, LinkPressesFollowTheTableOfModifiersAndLinks)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto& stage = open (*module);
    auto& alpha = *module->params[0];
    // NaN marks "no link", both before the press and as the expected result.
    const auto none = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        juce::ModifierKeys mods;
        float before, after;
        bool linkModeAfter;
    };
    const juce::ModifierKeys plain, shift (juce::ModifierKeys::shiftModifier), ctrl (juce::ModifierKeys::ctrlModifier),
        alt (juce::ModifierKeys::altModifier);
    // A plain press always ends with a 0.5 link and ends link mode; with shift, ctrl or alt, link
    // mode stays on, an existing 0.5 link is removed, and no link or a 0 link becomes 0.5.
    const Case cases[] = {
        { "plain, none", plain, none, 0.5f, false }, { "plain, 0.5", plain, 0.5f, 0.5f, false }, { "plain, 0", plain, 0.0f, 0.5f, false },
        { "shift, none", shift, none, 0.5f, true },  { "shift, 0.5", shift, 0.5f, none, true },  { "shift, 0", shift, 0.0f, 0.5f, true },
        { "ctrl, none", ctrl, none, 0.5f, true },    { "ctrl, 0.5", ctrl, 0.5f, none, true },    { "ctrl, 0", ctrl, 0.0f, 0.5f, true },
        { "alt, none", alt, none, 0.5f, true },      { "alt, 0.5", alt, 0.5f, none, true },      { "alt, 0", alt, 0.0f, 0.5f, true },
    };
    for (const auto& c : cases)
    {
        lfo->clearLinks();
        if (! std::isnan (c.before))
            lfo->addLink (&alpha, c.before);
        // Link mode is started again only after a case that ended it, so modifier cases run back
        // to back in the same link mode.
        if (! shared->isLinkModeOn())
            startLinkMode (stage, lfo);

        const auto valueBefore = alpha.getValue();
        pressSlider (stage, 0, c.mods);
        if (std::isnan (c.after))
            EXPECT_EQ (lfo->getNumLinks(), 0) << c.name;
        else
        {
            ASSERT_EQ (lfo->getNumLinks(), 1) << c.name;
            EXPECT_EQ (lfo->getLinks()[0].scalar, c.after) << c.name;
        }
        // The parameter's own link count must follow the modulator's links in each case.
        EXPECT_EQ (alpha.getValueObject()->linkCount.load(), lfo->getNumLinks()) << c.name;
        EXPECT_EQ (shared->isLinkModeOn(), c.linkModeAfter) << c.name;
        EXPECT_EQ (alpha.getValue(), valueBefore) << c.name << ": a link press does not move the slider";
        pumpFor (20);
    }
    lfo->clearLinks();
}

TEST_F (ModRowTest, AnAudioModulatorLinksOnlyAudioRateControls)
{
    // An audio modulator has its link mode started with the same link button as the other kinds.
    auto* audio = module->addMod (ModType::audio);
    auto& stage = open (*module);
    startLinkMode (stage, audio);
    // Alpha does not take audio-rate modulation, so this press is ignored and link mode stays on.
    pressSlider (stage, 0);
    EXPECT_EQ (audio->getNumLinks(), 0);
    EXPECT_TRUE (shared->isLinkModeOn()) << "the press neither links nor ends link mode";

    pressSlider (stage, 2); // Gamma takes audio-rate modulation
    ASSERT_EQ (audio->getNumLinks(), 1);
    EXPECT_EQ (audio->getLinks()[0].target.get(), module->params[2]);
    EXPECT_FALSE (shared->isLinkModeOn());
    audio->clearLinks();
}

TEST_F (ModRowTest, LinkModeEndsWhenItsModulatorIsClearedUnpinnedOrLoadedOver)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto& stage = open (*module);

    // Cleared (switched off first while in link mode, then cleared).
    startLinkMode (stage, lfo);
    // The modulator is switched off directly, since only a switched-off modulator offers its clear
    // button.
    lfo->enabled = false;
    auto& container = containerOf (stage, lfo);
    clickButton (container, container.getClearButton());
    EXPECT_FALSE (shared->isLinkModeOn());
    pressSlider (stage, 0);
    // After link mode ends, a press on Alpha must not link it to anything.
    EXPECT_EQ (module->params[0]->getValueObject()->linkCount.load(), 0);

    // Unpinned.
    module->setModType (1, ModType::seq);
    auto* seq = module->getMods()[1].get();
    startLinkMode (stage, seq);
    auto& seqContainer = containerOf (stage, seq);
    clickButton (seqContainer, seqContainer.getPinButton());
    EXPECT_FALSE (shared->isLinkModeOn());

    // Loaded over: a state whose modulator at that place is of another kind. (A closed
    // container shows its pin once a press has selected it.)
    MouseDriver (seqContainer).click ({ 125, 8 });
    // Pinning the container again restores the open state that link mode is started from in the
    // next step.
    clickButton (seqContainer, seqContainer.getPinButton());
    EXPECT_TRUE (seqContainer.isPinned());
    startLinkMode (stage, seq);
    auto state = module->createStateTree();
    // The state's mod1 child is given the envelope type, so loading it replaces the modulator that
    // holds link mode with one of another kind.
    state.getChildWithName ("mod1").setProperty ("modType", (int) ModType::env, nullptr);
    loadNow (*module, state);
    EXPECT_FALSE (shared->isLinkModeOn());
    // Beta must stay unlinked after the load ends link mode.
    pressSlider (stage, 1);
    EXPECT_EQ (module->params[1]->getValueObject()->linkCount.load(), 0);
}

TEST_F (ModRowTest, InOneInstancesLinkModeTheOtherInstancesControlsAreOutOfReach)
{
    auto* lfo = module->addMod (ModType::lfo);
    other = quenvar::test::makeEditedModule();
    auto* otherLfo = other->addMod (ModType::lfo);
    // The two instances sit in windows at y 10 and y 380, so they do not overlap on screen.
    auto& a = open (*module, 10);
    auto& b = open (*other, 380);
    pumpFor (50);

    const auto shot = [] (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); };
    // The baseline is B's first slider before any link mode, so the darkening is measured against
    // the same slider.
    const auto plainB = meanBrightness (shot (*b.sliders[0]));

    for (const auto viaMetaKnob : { false, true })
    {
        if (viaMetaKnob)
        {
            // Link mode comes either from a meta knob (select it, then press the panel's link
            // button) or from the LFO's container, so both paths are checked.
            MouseDriver (*a.row.getMetaPanel().getKnob (0)).click ({ 20, 20 });
            auto& link = a.row.getMetaPanel().getLinkButton();
            ASSERT_TRUE (link.isVisible());
            MouseDriver (link).click ({ 8, 8 });
        }
        else
            startLinkMode (a, lfo);
        ASSERT_TRUE (shared->isLinkModeOn());
        EXPECT_EQ (shared->getLinkModeEffect(), module.get());

        // B's sliders darken; A's own do not.
        EXPECT_LT (meanBrightness (shot (*b.sliders[0])), plainB * 0.8f) << viaMetaKnob;
        EXPECT_GT (meanBrightness (shot (*a.sliders[1])), meanBrightness (shot (*b.sliders[1])) * 1.2f) << viaMetaKnob;

        // Presses on B's sliders and meta knob change nothing and leave link mode on.
        float valuesOfB[3];
        for (int i = 0; i < 3; ++i)
            valuesOfB[i] = other->params[i]->getValue();
        for (int i = 0; i < 3; ++i)
            pressSlider (b, i);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (other->params[i]->getValue(), valuesOfB[i]) << viaMetaKnob;
        MouseDriver (*b.row.getMetaPanel().getKnob (1)).click ({ 20, 20 });
        EXPECT_TRUE (shared->isLinkModeOn()) << viaMetaKnob;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (other->params[i]->getValueObject()->linkCount.load(), 0) << viaMetaKnob;
        for (auto* meta : other->getMetaMods())
            EXPECT_EQ (static_cast<MetaMod*> (meta)->metaParam.getValueObject()->linkCount.load(), 0);
        EXPECT_EQ (lfo->getNumLinks() + otherLfo->getNumLinks(), 0);
        for (auto* meta : module->getMetaMods())
            EXPECT_EQ (meta->getNumLinks(), 0);

        // A press on A's own slider links it.
        pressSlider (a, 1);
        EXPECT_FALSE (shared->isLinkModeOn());
        EXPECT_EQ (module->params[1]->getValueObject()->linkCount.load(), 1) << viaMetaKnob;
        // Either the LFO or A's first meta knob holds the link, depending on the pass, so both are
        // cleared before the next pass.
        for (auto* m : { lfo, module->getMetaMods()[0].get() })
            m->clearLinks();
        pumpFor (20);
    }
}

TEST_F (ModRowTest, MetaKnobsLinkWithTheirLinkButton)
{
    auto& stage = open (*module);
    auto& panel = stage.row.getMetaPanel();
    auto* first = module->getMetaMods()[0].get();
    auto* second = module->getMetaMods()[1].get();

    // Two knobs side by side; a third starts a second row.
    EXPECT_EQ (panel.getKnob (0)->getY(), panel.getKnob (1)->getY());
    module->addMetaMod();
    ASSERT_TRUE (pumpUntil ([&] { return panel.getNumKnobs() == 3; }));
    EXPECT_GT (panel.getKnob (2)->getY(), panel.getKnob (0)->getY());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (panel.getKnob (i)->getWidth() >= 30 && panel.getKnob (i)->getWidth() <= 50);
    EXPECT_EQ (panel.getKnob (2)->getName(), "Meta 3");

    // Selecting a knob also makes its meta modulator the shared selected modulator, which the link
    // button then puts in link mode.
    MouseDriver (*panel.getKnob (0)).click ({ 20, 20 });
    EXPECT_EQ (panel.getSelectedKnob(), 0);
    EXPECT_EQ (shared->getSelectedMod(), first);
    MouseDriver (panel.getLinkButton()).click ({ 8, 8 });
    ASSERT_TRUE (shared->isLinkModeOn());

    // A press on the knob that holds link mode selects it and links nothing.
    MouseDriver (*panel.getKnob (0)).click ({ 20, 20 });
    EXPECT_EQ (first->getNumLinks(), 0);
    EXPECT_TRUE (shared->isLinkModeOn());

    // Shift-presses link two sliders; a plain one links a third and ends link mode.
    pressSlider (stage, 0, juce::ModifierKeys::shiftModifier);
    pressSlider (stage, 1, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (first->getNumLinks(), 2);
    EXPECT_TRUE (shared->isLinkModeOn());
    // A press on another meta knob links that knob's parameter and, being plain, ends link mode;
    // that gives three links in all and turns the link button's toggle off.
    MouseDriver (*panel.getKnob (1)).click ({ 20, 20 }); // another meta knob: linked too
    EXPECT_EQ (first->getNumLinks(), 3);
    EXPECT_EQ (static_cast<MetaMod*> (second)->metaParam.getValueObject()->linkCount.load(), 1);
    EXPECT_FALSE (shared->isLinkModeOn());
    EXPECT_FALSE (panel.getLinkButton().getToggleState());
    first->clearLinks();
}

TEST_F (ModRowTest, MetaKnobAndLinkPressesAfterALoadThatShrankTheMetaList)
{
    auto& stage = open (*module);
    auto& panel = stage.row.getMetaPanel();
    MouseDriver (*panel.getKnob (1)).click ({ 20, 20 });
    MouseDriver (panel.getLinkButton()).click ({ 8, 8 });
    ASSERT_TRUE (shared->isLinkModeOn());

    // A state with one meta knob: the second one leaves the list (and is freed once released).
    auto state = module->createStateTree();
    // Setting numOfMetaMods to 1 in the saved state makes the load drop the second meta knob, the
    // one holding link mode.
    state.setProperty ("numOfMetaMods", 1, nullptr);
    loadNow (*module, state);
    ASSERT_EQ (module->getMetaMods().size(), 1);
    // Releasing unused objects frees the dropped meta modulator, so the presses below run after it
    // is gone.
    module->getReleasePool().releaseUnused();

    EXPECT_FALSE (shared->isLinkModeOn()) << "its meta knob has gone";
    // None of these presses may link Alpha; the knob at index 1 is pressed only if the panel still
    // shows it.
    MouseDriver (panel.getLinkButton()).click ({ 8, 8 });
    pressSlider (stage, 0);
    if (auto* knob = panel.getKnob (1))
        MouseDriver (*knob).click ({ 20, 20 });
    EXPECT_EQ (module->params[0]->getValueObject()->linkCount.load(), 0);
    // The panel catches up to the single knob asynchronously, after which knob 0 selects the
    // remaining meta modulator.
    EXPECT_TRUE (pumpUntil ([&] { return panel.getNumKnobs() == 1; }));
    MouseDriver (*panel.getKnob (0)).click ({ 20, 20 });
    EXPECT_EQ (shared->getSelectedMod(), module->getMetaMods()[0].get());
}

TEST_F (ModRowTest, MetaPanelFoldsAndUnfoldsAtTheNextPress)
{
    auto& stage = open (*module);
    auto& panel = stage.row.getMetaPanel();
    MouseDriver (panel.getCollapseButton()).click ({ 8, 8 });
    EXPECT_TRUE (panel.isCollapsed());
    // Folded, the panel is 20 wide, and the viewport moves to 24, keeping the same 4-pixel gap as
    // at 120 and 124.
    EXPECT_EQ (panel.getWidth(), 20);
    EXPECT_EQ (stage.row.getViewport().getX(), 24);
    EXPECT_FALSE (panel.getKnob (0)->isVisible());
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (panel, "meta-collapsed.png"));

    // A press elsewhere in the editor unfolds the panel back to its 120 width.
    pressSlider (stage, 2);
    EXPECT_FALSE (panel.isCollapsed());
    EXPECT_EQ (panel.getWidth(), 120);
    MouseDriver (*panel.getKnob (1)).click ({ 20, 20 });
    pumpFor (1100); // the knobs' captions come back after the value they showed
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (panel, "meta-open.png"));
}

TEST_F (ModRowTest, Screenshots)
{
    auto* lfo = module->addMod (ModType::lfo);
    auto* seq = module->addMod (ModType::seq);
    auto* env = module->addMod (ModType::env);
    module->addMod (ModType::blank);
    // Alpha is linked at 0.5, so the first slider shows the LFO's colour in the shots.
    lfo->addLink (module->params[0], 0.5f);
    auto& stage = open (*module, 20, 1100);

    // Closed, unpinned modulators draw their recent output.
    for (auto* m : { seq, env })
    {
        auto& container = containerOf (stage, m);
        clickButton (container, container.getPinButton());
    }
    auto& lfoContainer = containerOf (stage, lfo);
    clickButton (lfoContainer, lfoContainer.getPinButton());
    // After unpinning the LFO, a press on its title selects it, which opens it again while it
    // stays unpinned.
    MouseDriver (lfoContainer).click ({ 125, 8 }); // selected: open
    MouseDriver (stage).move ({ 5, 5 });

    // The sound drives the traces; each time it calls back, the message loop is pumped for 30 ms
    // so the frames are drawn.
    quenvar::test::playSwellingSine (*module, 120, [this] { pumpFor (30); });
    ASSERT_TRUE (pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating (&lfoContainer) && lfoContainer.getWidth() == 250; }));
    pumpFor (300);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "modrow.png"));

    // Link mode: Alpha linked (the modulator's colour), Beta free, a second instance darkened.
    other = quenvar::test::makeEditedModule();
    // The second instance, at y 400 and also 1100 wide, is opened before link mode so that it
    // shows darkened.
    auto& b = open (*other, 400, 1100);
    startLinkMode (stage, lfo);
    // The pointer itself over Gamma: a slider under the mouse shows where a press would link.
    MouseDriver (*stage.sliders[2]).move ({ 30, 30 });
    // Both the driver and the real pointer are put over Gamma so that the slider shows its hover
    // state.
    juce::Desktop::setMousePosition (stage.sliders[2]->getScreenBounds().getCentre());
    pumpFor (1200); // captions back after the settings load's value changes
    // The top 110 rows of each stage (their sliders, above the row) are stacked with a 10-pixel
    // gap: 2 * 110 + 10 = 230 high, the second strip starting at 120.
    juce::Image both (juce::Image::ARGB, 1100, 2 * 110 + 10, true);
    {
        juce::Graphics g (both);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (stage.createComponentSnapshot ({ 0, 0, 1100, 110 }, true, 1.0f), 0, 0);
        g.drawImageAt (b.createComponentSnapshot ({ 0, 0, 1100, 110 }, true, 1.0f), 0, 120);
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (both, "modrow-linkmode.png"));
    lfo->clearLinks();
}
