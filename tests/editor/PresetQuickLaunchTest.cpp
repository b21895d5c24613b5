// The favourites row: its slots as the module keeps them, set, loaded and emptied by clicks, and
// kept across a fresh module and shared data, also when a row was open before the settings load.
#include "tests/common/AllocationCounter.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/engine/TestModule.h"

#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/PresetQuickLaunch.h"
#include "engine/MySharedData.h"
#include "presets/PresetSearcher.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

using quenvar::uitest::MouseDriver;

namespace
{
class PresetQuickLaunchTest : public QuenvarTest
{
protected:
    void TearDown() override
    {
        quenvar::uitest::closeProductEditor (window, editor, product);
        QuenvarTest::TearDown();
    }

    /** The product as the program holds it, once its settings are loaded and its folders listed. */
    void makeProduct()
    {
        product = std::make_unique<QuenvarProcessor>();
        product->setAsMasterProcessor (true);
        product->registerParameters();
        waitForSettings (*product);
        auto* searcher = product->getPresetSearcher();
        ASSERT_TRUE (pumpUntil ([searcher] { return searcher->done.load() && ! searcher->isThreadRunning(); }, 10000));
    }

    void waitForSettings (InternalPlugin& module)
    {
        ASSERT_TRUE (pumpUntilSettingsLoaded (module));
    }

    /** Ends the product, its editor and every holder of the shared data, so that the next module
        starts from the files. */
    void endEverything()
    {
        window.reset();
        editor.reset();
        product.reset();
        ASSERT_TRUE (pumpUntil ([] { return DisplayWindow::getNumLiveWindows() == 0; }, 10000));
        pumpFor (50);
    }

    /** The product's editor in a window, its favourites row shown by a click on the star; null
        when the row does not show. */
    PresetQuickLaunch* openEditorWithTheRow()
    {
        editor.reset (product->createEditor());
        window = std::make_unique<quenvar::uitest::TestWindow> (*editor);
        auto& layout = dynamic_cast<AP_Editor&> (*editor).getLayout();
        MouseDriver (layout.getFavouritesButton()).click ({ 10, 10 });
        auto* row = dynamic_cast<PresetQuickLaunch*> (&layout.getFavouritesRow());
        return row != nullptr && pumpUntil ([row] { return row->isShowing(); }) ? row : nullptr;
    }

    /** The module's ten slots, "|" between them. */
    static juce::String favouritesOf (InternalPlugin& module)
    {
        juce::StringArray names;
        for (int slot = 0; slot < InternalPlugin::numFavourites; ++slot)
            names.add (module.getFavourite (slot));
        return names.joinIntoString ("|");
    }

    std::unique_ptr<QuenvarProcessor> product;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
};

/** Ten slot names, the first ones as given, "|" between them. */
juce::String slots (std::initializer_list<const char*> first)
{
    juce::StringArray names;
    for (const auto* name : first)
        names.add (name);
    while (names.size() < InternalPlugin::numFavourites)
        names.add ({});
    return names.joinIntoString ("|");
}
} // namespace

TEST_F (PresetQuickLaunchTest, AsManyButtonsAsFitFromFourToTen)
{
    quenvar::test::TestModule module;
    PresetQuickLaunch row (&module);

    const std::pair<int, int> table[] = { { 350, 4 }, { 399, 4 }, { 640, 6 }, { 1000, 10 }, { 1200, 10 } };
    for (const auto& [width, visible] : table)
    {
        row.setSize (width, 35);
        int shown = 0;
        for (int slot = 0; slot < InternalPlugin::numFavourites; ++slot)
            shown += row.getButton (slot).isVisible() ? 1 : 0;
        EXPECT_EQ (shown, visible) << width;
        EXPECT_EQ (PresetQuickLaunch::visibleCountForWidth (width), visible) << width;
    }

    // 640 pixels: six slots of (640 - 8) / 6 = 105.33 pixels from x 4.
    row.setSize (640, 35);
    EXPECT_EQ (row.getButton (0).getBounds(), juce::Rectangle<int> (4, 4, 105, 27));
    EXPECT_EQ (row.getButton (1).getBounds(), juce::Rectangle<int> (109, 4, 105, 27));
    EXPECT_EQ (row.getButton (5).getBounds(), juce::Rectangle<int> (530, 4, 105, 27));
}

TEST_F (PresetQuickLaunchTest, ClicksSetLoadAndEmptySlotsAndTheSlotsOutliveModuleAndSharedData)
{
    makeProduct();
    ASSERT_NE (product, nullptr);

    // Three presets of the user's.
    for (const auto* name : { "Bright", "Dark", "Wide" })
    {
        product->getPresetMeta().setProperty ("name", name, nullptr);
        ASSERT_TRUE (product->savePreset()) << name;
    }
    product->resetPresetMeta(); // no preset loaded

    auto* row = openEditorWithTheRow();
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getButton (5).isVisible(), true) << "a 620-pixel row holds six slots";

    const auto clickSlot = [&] (int slot, int x) {
        auto& button = row->getButton (slot);
        MouseDriver (button).click ({ x, button.getHeight() / 2 });
        pumpFor (50);
    };
    const auto middle = row->getButton (0).getWidth() / 2;
    const auto onTheX = row->getButton (0).getWidth() - 10;

    // An empty slot takes the loaded preset; with none loaded it stays empty.
    clickSlot (3, middle);
    EXPECT_EQ (product->getFavourite (3), "");
    product->loadPreset ("Bright", InternalPlugin::IfAlreadyLoaded::reload);
    ASSERT_TRUE (pumpUntil ([this] { return ! product->isLoadingOrSaving(); }));
    clickSlot (0, middle);
    product->loadPreset ("Dark", InternalPlugin::IfAlreadyLoaded::reload);
    ASSERT_TRUE (pumpUntil ([this] { return ! product->isLoadingOrSaving(); }));
    clickSlot (1, middle);
    product->loadPreset ("Wide", InternalPlugin::IfAlreadyLoaded::reload);
    ASSERT_TRUE (pumpUntil ([this] { return ! product->isLoadingOrSaving(); }));
    clickSlot (2, middle);
    EXPECT_EQ (favouritesOf (*product), slots ({ "Bright", "Dark", "Wide" }));

    // A filled slot loads its preset.
    clickSlot (0, middle);
    EXPECT_TRUE (pumpUntil ([this] { return product->getLoadedPresetName() == "Bright" && ! product->isLoadingOrSaving(); }));

    // Its "x" empties it and loads nothing.
    clickSlot (1, onTheX);
    pumpFor (200);
    EXPECT_EQ (product->getLoadedPresetName(), "Bright");
    EXPECT_EQ (favouritesOf (*product), slots ({ "Bright", "", "Wide" }));

    // The loaded preset's slot in the accent colour, the others in the text colour.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 0.0f, 0.0f });
    MouseDriver (*row).move ({ -5, -5 });
    pumpFor (300);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "favourites-row.png"));

    // A fresh module with fresh shared data reads the slots from the files.
    endEverything();
    makeProduct();
    EXPECT_EQ (favouritesOf (*product), slots ({ "Bright", "", "Wide" }));
}

TEST_F (PresetQuickLaunchTest, ARowMadeBeforeTheSettingsLoadWipesNoSlot)
{
    // Slots stored by an earlier session.
    makeProduct();
    product->setFavourite (0, "Kept First");
    product->setFavourite (4, "Kept Fifth");
    endEverything();

    // Rows made before the settings load (the message loop has not run): one closed at once, one
    // closed after the load. Neither writes anything back.
    product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    auto closedAtOnce = std::make_unique<PresetQuickLaunch> (product.get());
    auto closedLater = std::make_unique<PresetQuickLaunch> (product.get());
    EXPECT_EQ (closedLater->getButton (0).getPresetName(), "") << "the settings are not loaded yet";
    closedAtOnce.reset();
    waitForSettings (*product);

    // The open row shows what the module holds now.
    EXPECT_EQ (closedLater->getButton (0).getPresetName(), "Kept First");
    closedLater.reset();
    EXPECT_EQ (favouritesOf (*product), slots ({ "Kept First", "", "", "", "Kept Fifth" }));

    endEverything();
    makeProduct();
    EXPECT_EQ (favouritesOf (*product), slots ({ "Kept First", "", "", "", "Kept Fifth" }));
}

TEST_F (PresetQuickLaunchTest, NamesAndMarksReadInEverySchemeWithAndWithoutThePointerOver)
{
    makeProduct();
    ASSERT_NE (product, nullptr);
    product->getPresetMeta().setProperty ("name", "Bright", nullptr);
    ASSERT_TRUE (product->savePreset());
    product->setFavourite (0, "Bright"); // the loaded one: the accent colour
    product->setFavourite (1, "Other");

    auto* row = openEditorWithTheRow();
    ASSERT_NE (row, nullptr);

    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (style, nullptr);
    const auto seedBefore = style->findColour (StyleColourIds::seedColourId);

    // The strongest contrast of the pixels in an area against the body's shade at its left end.
    const auto contrastIn = [] (const juce::Image& image, juce::Range<int> xs) {
        double best = 1.0;
        for (int y = 8; y < image.getHeight() - 8; ++y)
        {
            const auto shade = image.getPixelAt (5, y);
            for (int x = xs.getStart(); x < xs.getEnd(); ++x)
                best = juce::jmax (best, StyleSheet::contrastRatio (image.getPixelAt (x, y), shade));
        }
        return best;
    };

    const std::pair<const char*, juce::Colour> seeds[] = {
        { "default", StyleSheet::defaultSeedColour() }, { "light", juce::Colour (0xffe0c070) },
        { "grey", juce::Colour (0xff808080) },          { "dark", juce::Colour (0xff203050) },
        { "bright violet", juce::Colour::fromHSV (0.8f, 0.66f, 0.95f, 1.0f) },
    };
    for (const auto& [scheme, seed] : seeds)
    {
        style->setSeedColour (seed);
        editor->sendLookAndFeelChange();
        for (int slot = 0; slot < 3; ++slot)
        {
            auto& button = row->getButton (slot);
            const auto w = button.getWidth(), h = button.getHeight();
            // Away, over the name, over the "x" (the mark's own colour changes there).
            const juce::Point<int> pointers[] = { { -40, -40 }, { w / 2, h / 2 }, { w - 10, h / 2 } };
            for (const auto& pointer : pointers)
            {
                juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ((button.getScreenPosition() + pointer).toFloat());
                MouseDriver (button).move (pointer);
                pumpFor (20);
                const auto image = button.createComponentSnapshot (button.getLocalBounds());
                const auto where = juce::String (scheme) + ", slot " + juce::String (slot) + ", pointer " + pointer.toString();
                EXPECT_GE (contrastIn (image, { 10, w - 39 }), 3.0) << "name: " << where;
                EXPECT_GE (contrastIn (image, { w - 23, w - 8 }), 3.0) << "mark: " << where;
            }
        }
    }
    style->setSeedColour (seedBefore);
}

TEST_F (PresetQuickLaunchTest, ProgramAndStateReportsPostOneRepaintAtATimeAndOthersNone)
{
    // A host automating the sections' switches makes the module report a new latency every block.
    makeProduct();
    PresetQuickLaunch::PresetButton button (product.get(), 0);
    using Details = juce::AudioProcessorListener::ChangeDetails;
    const struct
    {
        const char* name;
        Details details;
        std::int64_t mostAllocations;
    } cases[] = { { "latency", Details().withLatencyChanged (true), 0 },
                  { "parameter list", Details().withParameterInfoChanged (true), 0 },
                  { "program", Details().withProgramChanged (true), 8 },
                  { "state", Details().withNonParameterStateChanged (true), 8 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        pumpFor (20);
        std::int64_t allocations = 0;
        {
            const quenvar::test::AllocationCounter counter;
            for (int i = 0; i < 200; ++i)
                product->updateHostDisplay (c.details);
            allocations = counter.count();
        }
        EXPECT_LE (allocations, c.mostAllocations);
    }
    pumpFor (20);
}
