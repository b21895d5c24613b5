#include "tests/common/QuenvarTest.h"
#include "tests/engine/TestModule.h"
#include "tests/presets/PresetTestSupport.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/UiTestSupport.h"

#include "engine/MySharedData.h"
#include "ui/PresetsComboBox.h"
#include "ui/StyleSheet.h"

#include <atomic>
#include <thread>

using namespace quenvar::test;

namespace
{
/** The test module with one parameter, "Alpha" 0..10, that its presets carry. */
class ValueModule : public TestModule
{
public:
    ValueModule()
    {
        params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 10.0f)));
        registerParameters(); // edits then tell the box that the preset changed
    }
    ~ValueModule() override { stopThreads(); }

    MidiParam& alpha() { return *params[0]; }
};

/** A processor of another framework: three programs, the second without a name. */
class ProgramsProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Programs"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 3; }
    int getCurrentProgram() override { return current; }
    void setCurrentProgram (int index) override { current = index; }
    const juce::String getProgramName (int index) override { return juce::StringArray { "One", "", "Three" }[index]; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    int current = 0;
};

/** A window-sized stage with the default style sheet's colours, holding the box. */
struct Stage : juce::Component
{
    explicit Stage (juce::AudioProcessor* processor) : box (processor)
    {
        addAndMakeVisible (box);
        box.setBounds (40, 10, 160, 21);
        setSize (240, 60);
    }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }

    PresetsComboBox box;
};

juce::Component* findMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isVisible())
            return c;
    return nullptr;
}

/** Item texts of a menu, submenus as "title: item, item". */
juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu == nullptr)
        {
            lines.add (item.text + (item.isTicked ? " (ticked)" : ""));
            continue;
        }
        juce::StringArray inner;
        for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
            inner.add (sub.getItem().text + (sub.getItem().isTicked ? " (ticked)" : ""));
        lines.add (item.text + ": " + inner.joinIntoString (", "));
    }
    return lines;
}

/** The id of the item showing `text`, searched through the submenus. */
int idOf (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text && it.getItem().subMenu == nullptr)
            return it.getItem().itemID;
    return 0;
}

class PresetsComboBoxTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData();
    }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Writes a preset of the module as it sounds now: its state node and the given name. */
    static juce::File writePreset (ValueModule& module, const juce::File& file, const juce::String& name)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        preset.setProperty ("product_name", "TestModule", nullptr);
        preset.appendChild (juce::ValueTree ("asset"), nullptr);
        module.SaveStateNode (preset);
        file.getParentDirectory().createDirectory();
        preset.createXml()->writeTo (file);
        return file;
    }

    /** Loads a preset and waits until the load thread has applied it. */
    void load (ValueModule& module, const juce::String& name, float expectedAlpha)
    {
        module.loadPreset (name, InternalPlugin::IfAlreadyLoaded::reload);
        EXPECT_TRUE (pumpUntil ([&] { return ! module.isLoadingOrSaving() && module.alpha().getPlainValue() == expectedAlpha; }));
    }

    std::shared_ptr<MySharedData> shared;
};
} // namespace

TEST_F (PresetsComboBoxTest, ShowsTheLoadedPresetAndMarksItOnceChanged)
{
    ValueModule module;
    module.alpha().setPlainValue (2.0f);
    writePreset (module, testModulePresets().getChildFile ("Solo.fx"), "Solo");
    module.alpha().setPlainValue (0.0f);

    Stage stage (&module);
    quenvar::uitest::TestWindow window (stage);
    load (module, "Solo", 2.0f);
    stage.box.refresh();

    // No pack folder: the name, but an empty menu.
    EXPECT_EQ (stage.box.getDisplayText(), "Solo");
    EXPECT_EQ (stage.box.getMenu().getNumItems(), 0);

    // A change of the sound: the name between "*" marks (the effect's change message refreshes
    // the box), and no item ticked.
    testModulePresets ("Pads").createDirectory();
    writePreset (module, testModulePresets ("Pads").getChildFile ("Solo.fx"), "Solo");
    module.alpha().setPlainValue (7.0f);
    EXPECT_TRUE (pumpUntil ([&] { return stage.box.getDisplayText() == "*Solo*"; }, 2000)) << stage.box.getDisplayText();
    stage.box.refresh();
    EXPECT_EQ (describe (stage.box.getMenu()), juce::StringArray ({ "Pads: Solo" }));
    stage.repaint();
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (stage, "presets-box-modified.png"));

    // Back to the preset's value: unmarked and ticked again.
    module.alpha().setPlainValue (2.0f);
    stage.box.refresh();
    EXPECT_EQ (stage.box.getDisplayText(), "Solo");
    EXPECT_EQ (describe (stage.box.getMenu()), juce::StringArray ({ "Pads: Solo (ticked)" }));
}

TEST_F (PresetsComboBoxTest, ABoxOpenedWhileNothingChangesShowsTheLoadedPreset)
{
    // An editor opened over an effect that plays on unchanged: the box cannot refresh before it
    // is on the screen, and no change of the effect comes to ask again.
    ValueModule module;
    module.alpha().setPlainValue (2.0f);
    writePreset (module, testModulePresets().getChildFile ("Solo.fx"), "Solo");
    load (module, "Solo", 2.0f);
    pumpFor (200);

    Stage stage (&module);
    EXPECT_EQ (stage.box.getDisplayText(), "");
    quenvar::uitest::TestWindow window (stage);
    EXPECT_TRUE (pumpUntil ([&] { return stage.box.getDisplayText() == "Solo"; }, 3000)) << stage.box.getDisplayText();
}

TEST_F (PresetsComboBoxTest, GroupsPresetsByPackAndListsFilesTheSearcherHasNotReached)
{
    ValueModule module;
    for (auto [pack, name] : { std::pair<const char*, const char*> { "Bass", "Deep" }, { "Bass", "Wobble" },
                               { "Pads", "Airy" }, { "User", "Mine" } })
        writePresetFixture (testModulePresets (pack).getChildFile (juce::String (name) + ".fx"), name);
    module.setPresetList ({ "Deep", "Airy" }); // "Wobble" and "Mine" not listed yet
    module.loadPreset ("Deep", InternalPlugin::IfAlreadyLoaded::skip);

    Stage stage (&module);
    quenvar::uitest::TestWindow window (stage);
    stage.box.refresh();
    EXPECT_EQ (stage.box.getDisplayText(), "Deep");

    EXPECT_EQ (describe (stage.box.getMenu()), juce::StringArray ({ "Bass: Deep (ticked), Wobble", "Pads: Airy", "User: Mine" }));
    EXPECT_EQ (module.getPresetList(), juce::StringArray ({ "Airy", "Deep", "Mine", "Wobble" }));

    // Ids are places in the grown list + 1, one per item; the hue turns a little from pack to pack.
    EXPECT_EQ (idOf (stage.box.getMenu(), "Mine"), 3);
    EXPECT_EQ (idOf (stage.box.getMenu(), "Wobble"), 4);
    juce::Colour bass, pads;
    for (juce::PopupMenu::MenuItemIterator it (stage.box.getMenu(), true); it.next();)
    {
        if (it.getItem().text == "Deep")
            bass = it.getItem().colour;
        if (it.getItem().text == "Airy")
            pads = it.getItem().colour;
    }
    EXPECT_EQ (bass, juce::Colour (0xffadd8e6));
    EXPECT_NEAR (pads.getHue() - bass.getHue(), 1.0f / 500.0f, 1e-3f);

    // A press opens the menu under the box; a screenshot with the first pack open.
    quenvar::uitest::MouseDriver mouse (stage.box);
    mouse.click ({ 50, 10 });
    juce::Component* menuWindow = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (menuWindow = findMenuWindow()) != nullptr; }, 2000));
    EXPECT_GE (menuWindow->getWidth(), stage.box.getWidth());
    EXPECT_EQ (menuWindow->getScreenY(), stage.box.getScreenBounds().getBottom());

    // The menu follows the pointer itself: the pointer moves onto the first pack.
    const auto firstPack = menuWindow->getScreenPosition() + juce::Point<int> (40, 12);
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (firstPack.toFloat());
    quenvar::uitest::MouseDriver (*menuWindow).move ({ 40, 12 });
    juce::Component* subWindow = nullptr;
    pumpUntil ([&] {
        auto* top = findMenuWindow();
        subWindow = top != menuWindow ? top : nullptr;
        return subWindow != nullptr;
    }, 2000);
    pumpFor (100);

    juce::Image shot (juce::Image::ARGB, 300, 110, true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colours::black);
        const auto origin = stage.getScreenPosition();
        g.drawImageAt (stage.createComponentSnapshot (stage.getLocalBounds()), 0, 0);
        for (auto* w : { menuWindow, subWindow })
            if (w != nullptr)
                g.drawImageAt (w->createComponentSnapshot (w->getLocalBounds()), w->getScreenX() - origin.x, w->getScreenY() - origin.y);
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (shot, "presets-box-menu.png"));
}

TEST_F (PresetsComboBoxTest, AChoiceLoadsThePresetByTheNameItShowed)
{
    ValueModule module;
    for (auto [name, value] : { std::pair<const char*, float> { "Bravo", 2.0f }, { "Charlie", 3.0f } })
    {
        module.alpha().setPlainValue (value);
        writePreset (module, testModulePresets ("Pack").getChildFile (juce::String (name) + ".fx"), name);
    }
    module.setPresetList ({ "Bravo", "Charlie" });

    Stage stage (&module);
    quenvar::uitest::TestWindow window (stage);
    stage.box.refresh();
    const auto charlie = idOf (stage.box.getMenu(), "Charlie");
    ASSERT_EQ (charlie, 2);

    // While the menu is open the searcher lists a new preset that sorts before it: the item
    // still loads "Charlie".
    module.setPresetList ({ "Bravo", "Charlie", "Alpha" });
    ASSERT_EQ (module.getPresetList()[charlie - 1], "Bravo");
    stage.box.handleChosenItem (charlie);
    EXPECT_EQ (module.getLoadedPresetName(), "Charlie");
    EXPECT_EQ (module.currentPresetIndex, 2);

    // An item whose preset left the list meanwhile still loads it by name.
    stage.box.refresh();
    const auto bravo = idOf (stage.box.getMenu(), "Bravo");
    module.setPresetList ({ "Alpha", "Charlie" });
    stage.box.handleChosenItem (bravo);
    EXPECT_EQ (module.getLoadedPresetName(), "Bravo");

    // 0 (dismissed) does nothing.
    stage.box.handleChosenItem (0);
    EXPECT_EQ (module.getLoadedPresetName(), "Bravo");
}

TEST_F (PresetsComboBoxTest, ABusyPresetLockLeavesTheMenuEmptyWithoutWaiting)
{
    ValueModule module;
    writePresetFixture (testModulePresets ("Pack").getChildFile ("One.fx"), "One");

    Stage stage (&module);
    quenvar::uitest::TestWindow window (stage);

    std::atomic<bool> held { false }, released { false };
    juce::WaitableEvent letGo;
    std::thread holder ([&] {
        const juce::ScopedLock sl (module.getPresetLock());
        held = true;
        letGo.wait (10000);
        released = true;
    });
    while (! held)
        std::this_thread::yield();

    quenvar::uitest::MouseDriver mouse (stage.box);
    mouse.click ({ 50, 10 });
    const bool returnedWhileHeld = ! released;
    letGo.signal();
    holder.join();

    EXPECT_TRUE (returnedWhileHeld);
    EXPECT_EQ (stage.box.getMenu().getNumItems(), 0);
    EXPECT_EQ (findMenuWindow(), nullptr);

    // The next press, with the lock free, has the menu.
    mouse.click ({ 50, 10 });
    EXPECT_EQ (describe (stage.box.getMenu()), juce::StringArray ({ "Pack: One" }));
}

TEST_F (PresetsComboBoxTest, AnotherProcessorShowsItsPrograms)
{
    ProgramsProcessor programs;
    Stage stage (&programs);
    quenvar::uitest::TestWindow window (stage);
    stage.box.refresh();

    EXPECT_EQ (stage.box.getDisplayText(), "One");
    EXPECT_EQ (describe (stage.box.getMenu()), juce::StringArray ({ "One (ticked)", "program", "Three" }));

    stage.box.handleChosenItem (3);
    EXPECT_EQ (programs.current, 2);
    stage.box.refresh();
    EXPECT_EQ (stage.box.getDisplayText(), "Three");
    EXPECT_EQ (describe (stage.box.getMenu()), juce::StringArray ({ "One", "program", "Three (ticked)" }));
}

TEST_F (PresetsComboBoxTest, KeepsAtMostHalfItsWidthHighAndIsQuietWithoutAProcessor)
{
    PresetsComboBox box (nullptr);
    box.setSize (200, 150);
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 0, 200, 100));
    box.setSize (200, 80);
    EXPECT_EQ (box.getHeight(), 80);

    box.refresh();
    EXPECT_TRUE (box.getDisplayText().isEmpty());
    EXPECT_EQ (box.getMenu().getNumItems(), 0);
}

TEST_F (PresetsComboBoxTest, TheNameReadsInEveryScheme)
{
    // The four schemes of the palette screenshots: the name stands 3:1 from the box's shade.
    const std::pair<const char*, juce::Colour> seeds[] = {
        { "default", StyleSheet::defaultSeedColour() },
        { "light", juce::Colour (0xffe0c070) },
        { "grey", juce::Colour (0xff808080) },
        { "dark", juce::Colour (0xff203050) },
    };
    for (const auto& [name, seed] : seeds)
    {
        StyleSheet sheet;
        sheet.setSeedColour (seed);
        Stage stage (nullptr);
        stage.setLookAndFeel (&sheet);
        juce::Image image (juce::Image::RGB, stage.getWidth(), stage.getHeight(), true);
        {
            juce::Graphics g (image);
            stage.paintEntireComponent (g, true);
        }
        stage.setLookAndFeel (nullptr);

        // The strongest contrast of the text's pixels against the box's shade at its left end.
        const auto box = stage.box.getBounds();
        double best = 1.0;
        for (int y = box.getY() + 4; y < box.getBottom() - 4; ++y)
        {
            const auto shade = image.getPixelAt (box.getX() + 3, y);
            for (int x = box.getX() + 8; x < box.getRight() - box.getHeight(); ++x)
                best = juce::jmax (best, StyleSheet::contrastRatio (image.getPixelAt (x, y), shade));
        }
        EXPECT_GE (best, 3.0) << name;
    }
}
