// The editor's layout: top bar, rows, main menu, overlays, highlight and glow, and the link
// features it serves to the widgets of its panel.
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/engine/TestModule.h"
#include "tests/presets/PresetTestSupport.h"

#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/AP_Layout.h"
#include "editor/ModLinkViewer.h"
#include "editor/ModRow.h"
#include "editor/Screen.h"
#include "engine/AutoMod.h"
#include "engine/MySharedData.h"
#include "engine/ThreadRole.h"
#include "presets/PresetBrowserLayout.h"
#include "ui/CustomMenuItem.h"
#include "ui/MV_Slider.h"
#include "ui/RegisteredObjects.h"
#include "ui/SettingsWindow.h"

#include <functional>
#include <thread>
#include <vector>

using quenvar::uitest::findOnDesktop;
using quenvar::test::TestModule;
using quenvar::uitest::findComponentById;
using quenvar::uitest::MouseDriver;

namespace
{
/** The test module with one parameter, "Alpha", and a panel of a given size that shows it on a
    knob. */
class KnobModule : public TestModule
{
public:
    explicit KnobModule (juce::Rectangle<int> panelSize = { 450, 200 }) : size (panelSize)
    {
        params.add (new MidiParam ("Alpha", juce::NormalisableRange<float> (0.0f, 1.0f)));
    }
    ~KnobModule() override { stopThreads(); }

    juce::Component* createEffectComponent() override
    {
        return quenvar::uitest::makeKnobPanel (params[0], { 100, 40, 60, 70 }, size.getWidth(), size.getHeight());
    }

    juce::Rectangle<int> size;
};

/** A product as a host holds it: the master, its parameters registered. */
std::unique_ptr<QuenvarProcessor> makeProduct()
{
    auto product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    return product;
}

using quenvar::uitest::menuWindows;

/** A menu as lines: custom items by their text, sub-menus as "title: item, item (ticked)". */
juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        auto text = item.text;
        if (auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get()))
            text = juce::String (item.itemID) + " " + item.text + " \"" + custom->getText() + "\"";
        if (item.subMenu != nullptr)
        {
            juce::StringArray inner;
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
                inner.add (juce::String (sub.getItem().itemID) + " " + sub.getItem().text + (sub.getItem().isTicked ? " (ticked)" : ""));
            text << ": " << inner.joinIntoString (", ");
        }
        lines.add (text);
    }
    return lines;
}

/** The open overlay screens' window titles. */
juce::StringArray overlayTitles()
{
    juce::StringArray titles;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                titles.add (window->getTitle() + " " + juce::String (window->getScale(), 2));
    return titles;
}

void closeOverlays()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            delete screen;
}

class EditorLayoutTest : public QuenvarTest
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
        closeOverlays();
        pumpFor (50);
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        shared.reset();
        QuenvarTest::TearDown();
    }

    /** Renders the editor with whatever menu windows are open over it and saves the picture. */
    void shootWithMenus (juce::Component& editor, const juce::String& name)
    {
        auto image = editor.createComponentSnapshot (editor.getLocalBounds());
        auto right = image.getWidth(), bottom = image.getHeight();
        const auto origin = editor.getScreenPosition();
        for (auto* w : menuWindows())
        {
            right = juce::jmax (right, w->getScreenBounds().getRight() - origin.x);
            bottom = juce::jmax (bottom, w->getScreenBounds().getBottom() - origin.y);
        }
        juce::Image canvas (juce::Image::ARGB, right, bottom, true);
        {
            juce::Graphics g (canvas);
            g.fillAll (juce::Colours::black);
            g.drawImageAt (image, 0, 0);
            for (auto* w : menuWindows())
                g.drawImageAt (w->createComponentSnapshot (w->getLocalBounds()), w->getScreenX() - origin.x, w->getScreenY() - origin.y);
        }
        EXPECT_TRUE (quenvar::uitest::saveImage (canvas, name));
    }

    std::shared_ptr<MySharedData> shared;
};
} // namespace

TEST_F (EditorLayoutTest, ThePanelSetsTheSizeAndTheRowsStackAroundIt)
{
    // A small panel gets the least area, 300 × 200, under the top bar.
    {
        KnobModule module ({ 250, 150 });
        AP_Layout layout (module.createEffectComponent(), &module);
        EXPECT_EQ (layout.getWidth(), 308);
        EXPECT_EQ (layout.getPanel()->getBounds(), juce::Rectangle<int> (4, 25, 300, 200));
        EXPECT_EQ (layout.getHeight(), 229);
        EXPECT_FALSE (layout.getFavouritesRow().isVisible());
        EXPECT_FALSE (layout.getModRow().isVisible());
    }

    // Both rows shown: the favourites row above the panel, the modulation row below.
    {
        KnobModule module ({ 300, 200 });
        AP_Layout layout (module.createEffectComponent(), &module);
        layout.getFavouritesButton().triggerClick();
        layout.getAutomationToolsButton().triggerClick();
        // The layout follows the buttons through a message: on a busy machine it can take a while.
        pumpUntil ([&] { return layout.getHeight() == 420; }, 20000);
        EXPECT_EQ (layout.getFavouritesRow().getBounds(), juce::Rectangle<int> (4, 25, 300, 35));
        EXPECT_EQ (layout.getPanel()->getPosition(), juce::Point<int> (4, 62));
        EXPECT_EQ (layout.getModRow().getBounds(), juce::Rectangle<int> (4, 268, 300, 150));
        EXPECT_EQ (layout.getBounds().getWidth(), 308);
        EXPECT_EQ (layout.getHeight(), 420);

        // Hidden again: back to the panel alone.
        layout.getFavouritesButton().triggerClick();
        layout.getAutomationToolsButton().triggerClick();
        pumpUntil ([&] { return layout.getHeight() == 229; }, 20000);
        EXPECT_EQ (layout.getPanel()->getPosition(), juce::Point<int> (4, 25));
        EXPECT_EQ (layout.getHeight(), 229);
    }

    // No panel: an empty area of the least size.
    {
        KnobModule module;
        AP_Layout layout (nullptr, &module);
        EXPECT_EQ (layout.getBounds(), juce::Rectangle<int> (0, 0, 308, 229));
    }
}

TEST_F (EditorLayoutTest, TopBarOfTheProductsEditor)
{
    auto product = makeProduct();
    std::unique_ptr<AP_Editor> editor (dynamic_cast<AP_Editor*> (product->createEditor()));
    ASSERT_NE (editor, nullptr);
    auto& layout = editor->getLayout();
    EXPECT_EQ (layout.getWidth(), 628);

    EXPECT_EQ (layout.getPowerButton().getBounds(), juce::Rectangle<int> (4, 2, 21, 21));
    EXPECT_EQ (layout.getLiveButton().getBounds(), juce::Rectangle<int> (25, 2, 21, 21));
    EXPECT_EQ (layout.getAutomationToolsButton().getBounds(), juce::Rectangle<int> (62, 2, 21, 21));
    EXPECT_EQ (layout.getPresetsBox().getBounds(), juce::Rectangle<int> (264, 2, 100, 21));
    EXPECT_EQ (layout.getPreviousButton().getX(), 243);
    EXPECT_EQ (layout.getNextButton().getX(), 364);
    EXPECT_EQ (layout.getBrowseButton().getX(), 389);
    EXPECT_EQ (layout.getSaveButton().getX(), 410);
    EXPECT_EQ (layout.getRefreshButton().getX(), 431);
    EXPECT_EQ (layout.getFavouritesButton().getX(), 460);
    EXPECT_EQ (layout.getMenuButton().getX(), 603);

    // The power button stands for the host's "Enabled" (index 0), the live button for "Live".
    EXPECT_EQ (layout.getPowerButton().getParam(), product->params[QuenvarProcessor::enabledIndex]);
    EXPECT_EQ (layout.getLiveButton().getParam(), &product->getLiveParam());
    EXPECT_EQ (layout.getNextButton().getTooltip(), "Next Preset");
    EXPECT_EQ (layout.getRefreshButton().getTooltip(), "Refresh\nRefresh this preset from the server");

    quenvar::uitest::TestWindow window (*editor);
    pumpFor (100);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "editor-frame.png"));

    layout.getFavouritesButton().triggerClick();
    layout.getAutomationToolsButton().triggerClick();
    constexpr int heightWithRows = 25 + 35 + 2 + 420 + 6 + 150 + 2;
    pumpUntil ([&] { return layout.getHeight() == heightWithRows; }, 20000);
    pumpUntil ([&] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 2000); // the row's containers
    EXPECT_EQ (layout.getHeight(), heightWithRows);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "editor-rows.png"));
}

TEST_F (EditorLayoutTest, TheGlowGrowsWithTheWidth)
{
    const std::pair<float, float> table[] = { { 300.0f, 0.0f }, { 499.0f, 0.0f }, { 500.0f, 0.0f }, { 650.0f, 0.25f },
                                              { 799.0f, 0.4983f }, { 800.0f, 0.5f }, { 1600.0f, 0.5f } };
    for (const auto& [width, q] : table)
        EXPECT_NEAR (AP_Layout::glowAlphaForWidth (width), q, 1e-3f) << width;
}

TEST_F (EditorLayoutTest, PowerOffAndLiveDimAndOutlineTheTopBarOnScreen)
{
    auto product = makeProduct();
    // "Live" is a setting: switched on before the settings load ends, the load sets it back.
    ASSERT_TRUE (pumpUntilSettingsLoaded (*product));
    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    editor->setName ("layout probe");
    quenvar::uitest::TestWindow window (*editor);

    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    unsigned long xWindow = 0;
    ASSERT_TRUE (pumpUntil ([&] { return (xWindow = x11.findViewableWindow ("layout probe")) != 0; }, 20000));
    const auto pixel = [&] (int x, int y) {
        const auto shot = x11.capture (xWindow);
        return shot.pixels.empty() ? juce::Colour() : juce::Colour (0xff000000 | shot.pixels[(size_t) (y * shot.width + x)]);
    };

    // Probes: the panel below the top bar, the outline's left edge beside the power button (x 3)
    // and beside the live button's right edge (x 47).
    const juce::Point<int> probes[] = { { 300, 200 }, { 3, 12 }, { 47, 12 } };

    // The screen is compared with itself before and after each change, so it must show the
    // editor first: the probes on screen are what the editor paints (a busy machine puts the
    // first picture up late).
    const auto onScreen = [&] {
        const auto painted = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        for (const auto& p : probes)
            if (pixel (p.x, p.y) != painted.getPixelAt (p.x, p.y))
                return false;
        return true;
    };
    ASSERT_TRUE (pumpUntil (onScreen, 20000));
    const auto panelBefore = pixel (300, 200);
    const auto powerEdgeBefore = pixel (3, 12), liveEdgeBefore = pixel (47, 12);

    // Power off from the host: dimmed and outlined by the next tick of the editor's timer.
    auto* enabled = product->getParameters()[QuenvarProcessor::enabledIndex];
    enabled->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return pixel (300, 200).getBrightness() < panelBefore.getBrightness() - 0.005f; }, 10000));
    EXPECT_TRUE (pumpUntil ([&] { return pixel (3, 12) != powerEdgeBefore; }, 10000));
    EXPECT_EQ (pixel (47, 12), liveEdgeBefore);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "editor-power-off.png"));

    // "Live" on: the outline takes in both buttons, in the live colour.
    enabled->setValueNotifyingHost (1.0f);
    product->getLiveParam().setPlainValue (1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return pixel (47, 12) != liveEdgeBefore; }, 10000));
    const auto liveEdge = pixel (47, 12);
    EXPECT_GT (liveEdge.getRed(), liveEdge.getBlue()) << "the live colour is an orange";
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "editor-live.png"));

    product->getLiveParam().setPlainValue (0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return pixel (47, 12) == liveEdgeBefore; }, 10000));
}

TEST_F (EditorLayoutTest, ThePowerButtonAndTheDimmingFollowTheHostsSilentWritesWhileLiveIsOn)
{
    // With "Live" on, the top bar is outlined and lit in the live colour whatever the power is.
    // A host's automation then switches the power off and on and tells no one, on whichever
    // thread it writes: the power button's icon and the dimming below the bar still come to show
    // it, as they show it after a repaint of the whole editor.
    auto product = makeProduct();
    ASSERT_TRUE (pumpUntilSettingsLoaded (*product));
    product->getLiveParam().setPlainValue (1.0f);
    auto& power = product->getListedEnableParam();
    power.setPlainValue (1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
    editor->setName ("silent power probe");
    quenvar::uitest::TestWindow window (*editor);
    auto& layout = dynamic_cast<AP_Editor&> (*editor).getLayout();

    quenvar::test::X11WindowFinder x11;
    ASSERT_TRUE (x11.isConnected());
    unsigned long xWindow = 0;
    ASSERT_TRUE (pumpUntil ([&] { return (xWindow = x11.findViewableWindow ("silent power probe")) != 0; }, 20000));

    // The power button, and a stretch of the panel under the section buttons, where nothing
    // moves on its own; as the screen shows them (empty without a shot).
    const juce::Rectangle<int> areas[] = { layout.getPowerButton().getBounds(), { 440, 330, 150, 80 } };
    using Pixels = std::vector<std::vector<juce::Colour>>;
    const auto capture = [&] {
        Pixels seen;
        const auto shot = x11.capture (xWindow);
        for (const auto& a : areas)
        {
            auto& pixels = seen.emplace_back();
            if (shot.width >= a.getRight() && shot.height >= a.getBottom())
                for (int y = a.getY(); y < a.getBottom(); ++y)
                    for (int x = a.getX(); x < a.getRight(); ++x)
                        pixels.push_back (juce::Colour (0xff000000 | shot.pixels[(size_t) (y * shot.width + x)]));
        }
        return seen;
    };
    const auto same = [] (const std::vector<juce::Colour>& a, const std::vector<juce::Colour>& b) {
        if (a.empty() || a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i].getRed() - b[i].getRed()) > 8 || std::abs (a[i].getGreen() - b[i].getGreen()) > 8
                || std::abs (a[i].getBlue() - b[i].getBlue()) > 8)
                return false;
        return true;
    };
    const auto shows = [&] (const Pixels& expected) {
        const auto seen = capture();
        return same (seen[0], expected[0]) && same (seen[1], expected[1]);
    };
    // The picture of a state the whole editor was repainted in, once the screen has kept it for
    // a second (the knobs draw once the editor has painted, a busy machine shows them late).
    const auto repaintedIn = [&] (float powerValue) {
        power.setPlainValue (powerValue);
        editor->repaint();
        auto last = capture();
        for (int i = 0, kept = 0; i < 120; ++i)
        {
            pumpFor (250);
            auto now = capture();
            kept = same (now[0], last[0]) && same (now[1], last[1]) ? kept + 1 : 0;
            if (kept == 4)
                return now;
            last = std::move (now);
        }
        return Pixels();
    };
    repaintedIn (1.0f);
    const auto off = repaintedIn (0.0f);
    const auto on = repaintedIn (1.0f);
    ASSERT_FALSE (off.empty() || on.empty()) << "the screen settles";
    ASSERT_FALSE (same (off[0], on[0])) << "the power button shows off and on apart";
    ASSERT_FALSE (same (off[1], on[1])) << "the panel is dimmed while the power is off";

    const std::function<void (std::function<void()>)> roads[] = {
        [] (std::function<void()> write) { write(); },
        [] (std::function<void()> write) { std::thread (write).join(); },
        [] (std::function<void()> write) { std::thread ([&write] { ThreadRole::noteBlockRoad(); write(); }).join(); }
    };
    for (size_t road = 0; road < std::size (roads); ++road)
    {
        roads[road] ([&power] { power.setValue (0.0f); });
        EXPECT_TRUE (pumpUntil ([&] { return shows (off); }, 10000)) << road << ": off";
        roads[road] ([&power] { power.setValue (1.0f); });
        EXPECT_TRUE (pumpUntil ([&] { return shows (on); }, 10000)) << road << ": on";
    }
}

TEST_F (EditorLayoutTest, MainMenuOfTheProgramAndOfThePlugIns)
{
    const auto wrapperTypes = { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_Undefined,
                                juce::AudioProcessor::wrapperType_VST3 };
    for (auto type : wrapperTypes)
        for (bool admin : { false, true })
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (type);
            KnobModule module;
            quenvar::test::setDeveloperMode (module, admin);
            AP_Layout layout (module.createEffectComponent(), &module);

            juce::StringArray expected { "1 Account \"My Account\"" };
            if (type != juce::AudioProcessor::wrapperType_VST3)
                expected.add ("2 Audio & Midi \"Audio & Midi\"");
            expected.add ("3 Colors \"Colors\"");
            expected.add ("4 Mods \"Mix Mods\"");
            if (admin)
                expected.add (juce::String ("Admin: 6 Show Debug, 7 Refresh Current Preset, 8 Refresh All Presets, ")
                              + "9 Download All Pack Presets, 10 Export Current, 11 Export All Packs, "
                              + "12 No Graph Painting, 13 No Audio Processing");
            EXPECT_EQ (describe (layout.createMainMenu()), expected) << (int) type << " admin " << admin;
        }
}

TEST_F (EditorLayoutTest, MainMenuResults)
{
    for (auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        KnobModule module;
        AP_Layout layout (module.createEffectComponent(), &module);
        const auto program = type == juce::AudioProcessor::wrapperType_Standalone;

        // result, overlay opened (title and scale), or none
        const std::pair<int, juce::String> overlays[] = {
            { AP_Layout::accountItem, "My Account 1.25" },
            { AP_Layout::audioMidiItem, program ? "Audio & Midi 1.25" : "" },
            { AP_Layout::coloursItem, "" },
            { 0, "" },
            { 5, "" },
            { 99, "" },
        };
        for (const auto& [result, title] : overlays)
        {
            layout.handleMainMenuResult (result);
            EXPECT_EQ (overlayTitles().joinIntoString ("|"), title) << result;
            closeOverlays();
        }

        // The overlays of the top bar's buttons.
        layout.getSaveButton().triggerClick();
        pumpFor (20);
        EXPECT_EQ (overlayTitles().joinIntoString ("|"), "Save Preset 1.25");
        closeOverlays();
        layout.getBrowseButton().triggerClick();
        pumpFor (20);
        EXPECT_EQ (overlayTitles().joinIntoString ("|"), "TestModule Presets 1.25");
        EXPECT_NE (quenvar::uitest::findOnDesktop<Screen>(), nullptr);
        if (auto* screen = quenvar::uitest::findOnDesktop<Screen>())
            if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                EXPECT_NE (dynamic_cast<PresetBrowserLayout*> (window->getContent()), nullptr); // the browser fills it
        // The overlay goes with the instance.
        deleteRegisteredObjects (&module);
        EXPECT_TRUE (overlayTitles().isEmpty());

        // "Mods" shows the modulation row.
        const auto height = layout.getHeight();
        layout.handleMainMenuResult (AP_Layout::modsItem);
        EXPECT_TRUE (layout.getAutomationToolsButton().getToggleState());
        EXPECT_TRUE (layout.getModRow().isVisible());
        EXPECT_EQ (layout.getHeight(), height - 4 + 6 + 150 + 2);

        // The switches of the admin menu.
        for (auto [result, flag] : { std::pair<int, std::atomic<bool>*> { AP_Layout::showDebugItem, &shared->showDebug },
                                     { AP_Layout::noGraphPaintingItem, &shared->noGraphPainting },
                                     { AP_Layout::noAudioProcessingItem, &shared->noAudioProcessing } })
        {
            layout.handleMainMenuResult (result);
            EXPECT_TRUE (flag->load()) << result;
            layout.handleMainMenuResult (result);
            EXPECT_FALSE (flag->load()) << result;
        }
        EXPECT_TRUE (overlayTitles().isEmpty()) << "no debug panel in this module";
    }
}

TEST_F (EditorLayoutTest, TheMenuOpensUnderItsButtonAndAChoiceAfterTheLayoutWentDoesNothing)
{
    auto product = makeProduct();
    quenvar::test::setDeveloperMode (*product, true);
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (product->createEditor());
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    quenvar::uitest::TestWindow window (*editor);

    auto& button = shell->getLayout().getMenuButton();
    const auto openMenu = [&] {
        MouseDriver (button).click ({ 10, 10 });
        return pumpUntil ([] { return ! menuWindows().empty(); }, 2000);
    };
    // Chooses a row of the top menu with the pointer, as a user does.
    const auto choose = [&] (juce::Point<int> row) {
        auto* top = menuWindows().front();
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ((top->getScreenPosition() + row).toFloat());
        MouseDriver driver (*top);
        driver.move (row);
        pumpFor (100);
        driver.click (row);
    };

    // The menu opens under its button; its first row opens the account window.
    ASSERT_TRUE (openMenu());
    auto* menu = menuWindows().front();
    EXPECT_NEAR (menu->getScreenY(), button.getScreenBounds().getBottom(), 2);
    pumpFor (100);
    shootWithMenus (*editor, "editor-main-menu.png");
    choose ({ 40, 14 });
    EXPECT_TRUE (pumpUntil ([] { return overlayTitles() == juce::StringArray ({ "My Account 1.25" }); }, 2000))
        << overlayTitles().joinIntoString ("|");
    closeOverlays();

    // The admin sub-menu, opened by the pointer.
    ASSERT_TRUE (openMenu());
    menu = menuWindows().front();
    const auto adminRow = menu->getScreenPosition() + juce::Point<int> (40, menu->getHeight() - 12);
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (adminRow.toFloat());
    MouseDriver (*menu).move (adminRow - menu->getScreenPosition());
    EXPECT_TRUE (pumpUntil ([] { return menuWindows().size() == 2; }, 2000));
    pumpFor (100);
    shootWithMenus (*editor, "editor-admin-menu.png");
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);

    // The first row is chosen and the editor closes before the choice arrives: nothing opens.
    ASSERT_TRUE (openMenu());
    choose ({ 40, 14 });
    editor.reset();
    pumpFor (200);
    EXPECT_TRUE (overlayTitles().isEmpty());
}

TEST_F (EditorLayoutTest, TwoEditorsShareOneTooltipWindowAndKeepDrawingWhenOneCloses)
{
    KnobModule first, second;
    std::unique_ptr<AP_Editor> a (dynamic_cast<AP_Editor*> (first.createEditor()));
    std::unique_ptr<AP_Editor> b (dynamic_cast<AP_Editor*> (second.createEditor()));
    EXPECT_EQ (&a->getLayout().getTooltipWindow(), &b->getLayout().getTooltipWindow());

    // Each editor in a window of its host.
    juce::Component hostA, hostB;
    for (auto [host, editor] : { std::pair<juce::Component*, AP_Editor*> { &hostA, a.get() }, { &hostB, b.get() } })
    {
        host->setSize (editor->getWidth(), editor->getHeight());
        host->addAndMakeVisible (editor);
    }
    quenvar::uitest::TestWindow windowA (hostA, 20, 20);
    quenvar::uitest::TestWindow windowB (hostB, 20, 400);

    // A tip shows once (a second window would show it again and the framework would object).
    auto& save = b->getLayout().getSaveButton();
    const auto over = save.getScreenBounds().getCentre();
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (over.toFloat());
    MouseDriver (save).move ({ 10, 10 });
    int tips = 0;
    pumpUntil ([&] {
        tips = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)); tip != nullptr && tip->isVisible())
                ++tips;
        return tips > 0;
    }, 3000);
    EXPECT_EQ (tips, 1);

    // The host closes the first editor: the editors stop drawing their widgets until the second
    // one has painted again, and then they draw.
    hostA.removeChildComponent (a.get());
    a.reset();
    EXPECT_FALSE (b->getLayout().getPresetsBox().isReadyToDraw());
    b->repaint();
    EXPECT_TRUE (pumpUntil ([&] { return b->getLayout().getPresetsBox().isReadyToDraw(); }, 2000));
}

namespace
{
/** The pointer over a component (where the display puts it, and as the component's window
    hears it). */
void pointAt (juce::Component& c, juce::Point<int> where)
{
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (c.localPointToGlobal (where).toFloat());
    MouseDriver (c).move (where);
}

/** The display's size as a file name part, "1280x1024". */
juce::String displaySize (juce::Rectangle<int> area)
{
    return juce::String (area.getWidth()) + "x" + juce::String (area.getHeight());
}
} // namespace

TEST_F (EditorLayoutTest, ATipAtTheDisplaysRightOrBottomEdgeShowsWholeOnTheDisplay)
{
    // The refresh button at the display's right edge and at its bottom edge, the editor at 1x and
    // at 1224 wide (its tips drawn at its scale): the tip the window shows lies on the display,
    // and its text inside the tip, for the button's own tip and for one whose title is its widest
    // line.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const juce::String wideTitle ("Refresh this preset from the server\nNow");
    auto product = makeProduct();

    auto expectWholeOnTheDisplay = [&] (juce::TooltipWindow& tip, const juce::String& text) {
        SCOPED_TRACE (text);
        ASSERT_TRUE (tip.isVisible());
        EXPECT_TRUE (area.contains (tip.getScreenBounds())) << tip.getScreenBounds().toString() << " on " << area.toString();

        // The window's own paint on a canvas with room round it: nothing falls outside the tip.
        constexpr int margin = 40;
        juce::Image canvas (juce::Image::ARGB, tip.getWidth() + 2 * margin, tip.getHeight() + 2 * margin, true);
        {
            juce::Graphics g (canvas);
            g.setOrigin ({ margin, margin });
            static_cast<juce::Component&> (tip).paint (g);
        }
        const juce::Rectangle<int> inside (margin, margin, tip.getWidth(), tip.getHeight());
        int outside = 0, drawn = 0;
        for (int y = 0; y < canvas.getHeight(); ++y)
            for (int x = 0; x < canvas.getWidth(); ++x)
                if (canvas.getPixelAt (x, y).getAlpha() > 0)
                    ++(inside.contains (x, y) ? drawn : outside);
        EXPECT_EQ (outside, 0) << "pixels of the text below or right of the tip";
        EXPECT_GT (drawn, 0);
    };

    const struct
    {
        const char* name;
        int width;
        bool rightEdge;
    } cases[] = {
        { "right-1x", 0, true },
        { "bottom-1x", 0, false },
        { "right-1224", 1224, true },
        { "bottom-1224", 1224, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<AP_Editor> editor (dynamic_cast<AP_Editor*> (product->createEditor()));
        ASSERT_NE (editor, nullptr);
        if (c.width > 0)
            editor->setSize (c.width, editor->getHeight() * c.width / editor->getWidth());
        auto& refresh = editor->getLayout().getRefreshButton();
        const auto button = editor->getLocalArea (&refresh, refresh.getLocalBounds());
        const auto at = c.rightEdge ? juce::Point<int> (area.getRight() - button.getRight() - 1, area.getY() + 100)
                                    : juce::Point<int> (area.getX() + 100, area.getBottom() - button.getBottom() - 1);
        {
            quenvar::uitest::TestWindow window (*editor, at.x, at.y);
            pumpFor (100);
            auto& tip = editor->getLayout().getTooltipWindow();
            pointAt (refresh, refresh.getLocalBounds().getCentre());
            ASSERT_TRUE (pumpUntil ([&] { return tip.isVisible(); }, 5000));
            pumpFor (100);
            expectWholeOnTheDisplay (tip, refresh.getTooltip());

            // What the display shows round the tip and the button.
            const auto shown = tip.getScreenBounds().getUnion (refresh.getScreenBounds()).expanded (160, 60).getIntersection (area);
            EXPECT_TRUE (quenvar::uitest::saveImage (quenvar::uitest::grabScreen (shown),
                                                     juce::String ("tooltip-") + c.name + "-on-" + displaySize (area) + ".png"));

            tip.displayTip (juce::Desktop::getMousePosition(), wideTitle);
            pumpFor (100);
            expectWholeOnTheDisplay (tip, wideTitle);
            tip.hideTip();
            pointAt (*editor, { 1, editor->getHeight() - 2 });
        }
        editor.reset();
        pumpFor (50);
    }
}

TEST_F (EditorLayoutTest, TheTopBarsIconsShowAsDrawnAfreshAtEverySizeAndColourSchemeHoveredOrNot)
{
    auto product = makeProduct();
    std::unique_ptr<AP_Editor> editor (dynamic_cast<AP_Editor*> (product->createEditor()));
    ASSERT_NE (editor, nullptr);
    const quenvar::uitest::DefaultSeedKept seedKept;
    ASSERT_NE (seedKept.style, nullptr);
    auto& layout = editor->getLayout();
    quenvar::uitest::TestWindow window (*editor, 0, 0);
    const auto width = editor->getWidth(), height = editor->getHeight();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // A maximised window: as wide as the display lets the editor be at its proportions.
    const auto widest = juce::jmin (area.getWidth(), area.getHeight() * width / height);

    const std::pair<const char*, juce::Component*> buttons[] = {
        { "power", &layout.getPowerButton() },   { "live", &layout.getLiveButton() },
        { "automation", &layout.getAutomationToolsButton() }, { "previous", &layout.getPreviousButton() },
        { "next", &layout.getNextButton() },     { "browse", &layout.getBrowseButton() },
        { "save", &layout.getSaveButton() },     { "refresh", &layout.getRefreshButton() },
        { "favourites", &layout.getFavouritesButton() }, { "menu", &layout.getMenuButton() },
    };

    // Each button's pixels on the screen against the whole editor drawn afresh: only a part
    // missing or stale counts, not an edge that a paint of the button alone (the renderer
    // rounds an edge by where the painted area begins) draws a little differently.
    auto unlikeDrawing = [&] (const juce::Image& shown, const juce::Image& drawn, juce::Component& button) {
        return quenvar::uitest::pixelsUnlikeDrawing (shown, drawn, editor->getLocalArea (&button, button.getLocalBounds()), 12, true);
    };
    auto expectShownAsDrawn = [&] (const juce::String& when) {
        const auto bar = editor->getLocalArea (&layout, juce::Rectangle<int> (layout.getWidth(), 26));
        juce::Image shown, drawn;
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            shown = quenvar::uitest::grabScreen (bar + editor->getScreenPosition());
            drawn = editor->createComponentSnapshot (bar, true, 1.0f);
            bool same = true;
            for (const auto& [name, button] : buttons)
                same = same && unlikeDrawing (shown, drawn, *button).first == 0;
            if (same)
                break;
            pumpFor (100); // a busy display may show the last paint late
        }
        for (const auto& [name, button] : buttons)
        {
            const auto [unlike, first] = unlikeDrawing (shown, drawn, *button);
            EXPECT_EQ (unlike, 0) << name << " " << when << " at " << first.x << ", " << first.y;
        }

        // The magnifier's handle shows in the icon's colour (beyond the disc, in the icon's
        // lower right quarter), on the screen and in the fresh drawing.
        auto* browse = dynamic_cast<juce::DrawableButton*> (&layout.getBrowseButton());
        ASSERT_NE (browse, nullptr);
        auto* icon = browse->getCurrentImage();
        ASSERT_NE (icon, nullptr);
        const auto box = editor->getLocalArea (icon, icon->getLocalBounds()).toFloat();
        auto at = [&] (float fx, float fy) { return (box.getPosition() + juce::Point<float> (fx * box.getWidth(), fy * box.getHeight())).roundToInt(); };
        for (const auto& [image, which] : { std::pair<const juce::Image*, const char*> { &shown, "shown" }, { &drawn, "drawn" } })
        {
            const auto disc = image->getPixelAt (at (0.33f, 0.33f).x, at (0.33f, 0.33f).y).getBrightness();
            const auto body = image->getPixelAt (at (0.1f, 0.95f).x, at (0.1f, 0.95f).y).getBrightness();
            float handle = 0.0f;
            const juce::Rectangle<int> quarter (at (0.75f, 0.75f), at (1.0f, 1.0f));
            for (int y = quarter.getY(); y <= quarter.getBottom(); ++y)
                for (int x = quarter.getX(); x <= quarter.getRight(); ++x)
                    handle = juce::jmax (handle, image->getPixelAt (x, y).getBrightness());
            EXPECT_GT (handle - body, 0.5f * (disc - body)) << which << " " << when << ": handle " << handle << ", body " << body << ", disc " << disc;
        }
    };

    const struct
    {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        { "at the first start", [] {} },
        { "1.5 times as large", [&] { editor->setSize (width * 3 / 2, height * 3 / 2); } },
        { "1224 wide (or as wide as the display)", [&] {
             const auto w = juce::jmin (1224, widest);
             editor->setSize (w, height * w / width);
         } },
        { "maximised", [&] { editor->setSize (widest, height * widest / width); } },
        { "in another colour scheme", [&] {
             seedKept.style->setSeedColour (juce::Colours::teal.withBrightness (0.35f));
             editor->sendLookAndFeelChange();
         } },
        { "back at 1x", [&] { editor->setSize (width, height); } },
        { "in the first colour scheme", [&] {
             seedKept.style->setSeedColour (seedKept.seed);
             editor->sendLookAndFeelChange();
         } },
    };
    for (const auto& c : changes)
    {
        c.change();
        pumpFor (200);
        expectShownAsDrawn (c.name);
        // The pointer passes over each button and on to the panel.
        for (const auto& [name, button] : buttons)
        {
            pointAt (*button, button->getLocalBounds().getCentre());
            pumpFor (60);
            expectShownAsDrawn (juce::String (c.name) + ", " + name + " hovered");
        }
        pointAt (*editor, { editor->getWidth() / 3, editor->getHeight() / 2 });
        pumpFor (60);
        expectShownAsDrawn (juce::String (c.name) + ", the pointer gone");
    }
    EXPECT_TRUE (quenvar::uitest::saveImage (quenvar::uitest::grabScreen (editor->getScreenBounds().withHeight (60)),
                                             "editor-top-bar-on-" + displaySize (area) + ".png"));
}

TEST_F (EditorLayoutTest, FiftyOpenAndCloseCyclesWithTheMenuOpen)
{
    auto product = makeProduct();
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (product->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        shell->getLayout().getMenuButton().triggerClick();
        pumpFor (5);
        editor.reset();
        pumpFor (5);
    }
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);
    EXPECT_TRUE (menuWindows().empty());
}

TEST_F (EditorLayoutTest, CtrlClickOnAKnobOpensTheLinkViewerOfTheEditorsModule)
{
    KnobModule module;
    std::unique_ptr<juce::AudioProcessorEditor> editor (module.createEditor());
    quenvar::uitest::TestWindow window (*editor);
    auto* knob = dynamic_cast<MV_Slider*> (findComponentById (*editor, "knob"));
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (knob->findLinkHost(), nullptr);
    EXPECT_EQ (knob->findLinkHost()->getLinkEffect(), &module);

    MouseDriver mouse (*knob);
    mouse.click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    juce::Component::SafePointer<ModLinkViewer> viewer (findOnDesktop<ModLinkViewer>());
    ASSERT_NE (viewer, nullptr);
    EXPECT_EQ (viewer->getParam(), module.params[0]);
    EXPECT_EQ (viewer->getScreenY(), knob->getScreenBounds().getBottom() + 2);
    EXPECT_NEAR (viewer->getScreenBounds().getCentreX(), knob->getScreenBounds().getCentreX(), 1);

    // The viewer belongs to the instance whose editor holds the knob and goes with it.
    EXPECT_EQ (RegisteredObjects::countWindows (&module), 1);
    deleteRegisteredObjects (&module);
    EXPECT_EQ (viewer, nullptr);
}

TEST_F (EditorLayoutTest, ALinkViewerOpenedAtTheDisplaysEdgeStaysOnTheDisplay)
{
    // A knob at the left edge of the display, and one whose bottom is near the display's bottom:
    // the viewer that would hang off the display is moved onto it.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    struct Case
    {
        const char* where;
        std::function<juce::Point<int> (juce::Rectangle<int> knobInEditor)> editorPosition;
    };
    const Case cases[] = {
        { "left edge", [&] (juce::Rectangle<int> knob) { return juce::Point<int> (area.getX() - knob.getX(), area.getY() + 40); } },
        { "bottom edge", [&] (juce::Rectangle<int> knob) { return juce::Point<int> (area.getX() + 40, area.getBottom() - knob.getBottom() - 4); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        KnobModule module;
        std::unique_ptr<juce::AudioProcessorEditor> editor (module.createEditor());
        auto* knob = dynamic_cast<MV_Slider*> (findComponentById (*editor, "knob"));
        ASSERT_NE (knob, nullptr);
        const auto at = c.editorPosition (editor->getLocalArea (knob, knob->getLocalBounds()));
        quenvar::uitest::TestWindow window (*editor, at.x, at.y);
        pumpFor (50);

        MouseDriver (*knob).click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
        juce::Component::SafePointer<ModLinkViewer> viewer (findOnDesktop<ModLinkViewer>());
        ASSERT_NE (viewer, nullptr);
        EXPECT_TRUE (area.contains (viewer->getScreenBounds())) << viewer->getScreenBounds().toString() << " on " << area.toString();
        deleteRegisteredObjects (&module);
    }
}

TEST_F (EditorLayoutTest, TheModulationRowLinksThePanelsControlsAndItsViewersGoWithTheInstance)
{
    auto module = std::make_unique<KnobModule> (juce::Rectangle<int> { 640, 200 });
    module->setAsMasterProcessor (true); // the master runs the modulators
    module->prepareToPlay (48000.0, 256);
    module->effectGain = 1.0f;
    module->setModType (0, ModType::lfo);
    module->addMod (ModType::env);
    auto* lfo = module->getMods()[0].get();
    auto* env = module->getMods()[1].get();

    std::unique_ptr<juce::AudioProcessorEditor> editor (module->createEditor());
    quenvar::uitest::TestWindow window (*editor);
    auto& layout = dynamic_cast<AP_Editor&> (*editor).getLayout();
    auto* row = dynamic_cast<ModRow*> (&layout.getModRow());
    ASSERT_NE (row, nullptr) << "the layout holds the modulation row";
    EXPECT_EQ (row->getEffect(), module.get());
    EXPECT_FALSE (row->isVisible());

    // The automation tools button shows the row under the panel, a container per modulator.
    auto& tools = layout.getAutomationToolsButton();
    MouseDriver (tools).click (tools.getLocalBounds().getCentre());
    ASSERT_TRUE (row->isShowing());
    EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (4, 231, 640, 150));
    const auto settled = [&] {
        return row->getNumContainers() == 2 && row->getContainer (0)->getMod() == lfo && row->getContainer (1)->getMod() == env
               && ! juce::Desktop::getInstance().getAnimator().isAnimating();
    };
    ASSERT_TRUE (pumpUntil (settled, 3000));
    auto& lfoBox = *row->getContainer (0);
    auto& envBox = *row->getContainer (1);

    const auto clickButton = [] (ModRow::ModContainer& box, juce::Button& button) {
        MouseDriver mouse (box);
        mouse.move ({ box.getWidth() / 2, 10 });
        mouse.move (button.getBounds().getCentre());
        ASSERT_TRUE (button.isVisible()) << button.getName();
        MouseDriver (button).click (button.getLocalBounds().getCentre());
    };

    // The envelope unpinned: closed, it draws its recent output.
    clickButton (envBox, envBox.getPinButton());
    ASSERT_TRUE (pumpUntil ([&] { return envBox.getWidth() == 100 && ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 3000));

    // Link mode from the LFO's container, then a press on the panel's knob links it.
    auto* knob = dynamic_cast<MV_Slider*> (findComponentById (*editor, "knob"));
    ASSERT_NE (knob, nullptr);
    clickButton (lfoBox, lfoBox.getLinkButton());
    ASSERT_TRUE (shared->isLinkModeOn());
    MouseDriver (*knob).click ({ 30, 30 });
    ASSERT_EQ (lfo->getNumLinks(), 1);
    EXPECT_EQ (lfo->getLinks()[0].target.get(), module->params[0]);
    EXPECT_EQ (lfo->getLinks()[0].scalar, 0.5f);
    EXPECT_EQ (module->params[0]->getValueObject()->linkCount.load(), 1);
    EXPECT_FALSE (shared->isLinkModeOn());

    // Blocks of a swelling sine: the knob moves with the LFO, the envelope follows the input.
    quenvar::test::playSwellingSine (*module, 100, [this] { pumpFor (30); });
    MouseDriver (*editor).move ({ 5, 5 });
    pumpFor (1200); // the buttons fade out once the mouse has left, the knobs show their captions again
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "editor-modrow.png"));

    // Both kinds of viewer, opened by their own controls, are the instance's windows.
    clickButton (lfoBox, lfoBox.getShowLinksButton());
    juce::Component::SafePointer<ModLinkViewer> modViewer (findOnDesktop<ModLinkViewer>());
    ASSERT_NE (modViewer, nullptr);
    EXPECT_EQ (modViewer->getModulator(), lfo);
    MouseDriver (*knob).click ({ 30, 30 }, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    juce::Component::SafePointer<ModLinkViewer> paramViewer (findOnDesktop<ModLinkViewer>());
    ASSERT_NE (paramViewer, nullptr);
    ASSERT_NE (paramViewer, modViewer);
    EXPECT_EQ (paramViewer->getParam(), module->params[0]);
    EXPECT_EQ (RegisteredObjects::countWindows (module.get()), 2);

    // The scalar from the modulator's viewer: -50 % is -0.5.
    auto& scalar = *modViewer->getModSliders()[0];
    MouseDriver (scalar).click ({ scalar.getWidth() / 2, juce::roundToInt (scalar.getPositionOfValue (-50.0)) });
    EXPECT_NEAR (lfo->getLinks()[0].scalar, -0.5f, 0.02f);

    // The host closes the editor and then the instance: its viewers go with it.
    editor.reset();
    module.reset();
    EXPECT_EQ (modViewer.getComponent(), nullptr);
    EXPECT_EQ (paramViewer.getComponent(), nullptr);
    pumpFor (50);
}
