// The colour picker of the main menu: its sliders, the whole editor recoloured on screen as a
// slider is dragged, closing when the focus goes elsewhere, and the colour kept for the next editor.
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/UiTestSupport.h"
#include "tests/common/X11WindowFinder.h"
#include "tests/editor/MenuClicks.h"

#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "editor/ColorShifter.h"
#include "engine/MySharedData.h"
#include "ui/StyleColourIds.h"

using quenvar::uitest::MouseDriver;

namespace
{
juce::Colour defaultSeed()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleColourIds::seedColourId);
}

/** How far apart two colours are: the sum of the channels' differences. */
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

class ColorShifterTest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        shared = getSharedData(); // the style sheet is the default look-and-feel from here on
        seedBefore = defaultSeed();
    }

    void TearDown() override
    {
        quenvar::uitest::closeProductEditor (window, editor, product);
        // The look-and-feel is the process's: the next test starts from the seed this one found.
        if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            style->setSeedColour (seedBefore);
        shared.reset();
        QuenvarTest::TearDown();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<AP_Editor*> (product->createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->setName ("colour probe");
        window = std::make_unique<quenvar::uitest::TestWindow> (*editor);
        pumpFor (300);
    }

    /** The editor's pixels on screen at the probe points. */
    std::vector<juce::Colour> probe()
    {
        const auto shot = x11.capture (x11.findViewableWindow ("colour probe"));
        std::vector<juce::Colour> colours;
        for (const auto& p : probes)
            colours.push_back (shot.pixels.empty() ? juce::Colour() : juce::Colour (0xff000000 | shot.pixels[(size_t) (p.y * shot.width + p.x)]));
        return colours;
    }

    /** The open picker of the editor's layout, or null. */
    ColorShifter* openShifter() const
    {
        for (auto* child : editor->getLayout().getChildren())
            if (auto* shifter = dynamic_cast<ColorShifter*> (child))
                return shifter;
        return nullptr;
    }

    // Spread over the editor (628 × 449): the top bar, the "Mix" bar, the graph, the right-hand
    // column, the "Freq" bar; none under the picker or on a text that shows values on hover.
    const std::vector<juce::Point<int>> probes { { 120, 12 }, { 560, 12 }, { 12, 300 }, { 200, 250 },
                                                 { 600, 200 }, { 530, 300 }, { 300, 437 } };

    std::shared_ptr<MySharedData> shared;
    juce::Colour seedBefore;
    std::unique_ptr<QuenvarProcessor> product;
    std::unique_ptr<AP_Editor> editor;
    std::unique_ptr<quenvar::uitest::TestWindow> window;
    quenvar::test::X11WindowFinder x11;
};
} // namespace

TEST_F (ColorShifterTest, TheSlidersStartAtTheSeedWithinTheirRangesAndSitWhereTheyShould)
{
    const std::pair<float, double> saturations[] = { { 0.9f, 0.66 }, { 0.05f, 0.1 }, { 0.4f, 0.4 } };
    for (const auto& [saturation, start] : saturations)
    {
        std::unique_ptr<ColorShifter> shifter (new ColorShifter (juce::Colour::fromHSV (0.3f, saturation, 0.5f, 1.0f)));
        // Within the colour's 8-bit steps.
        EXPECT_NEAR (shifter->getSaturationSlider().getValue(), start, 0.01) << saturation;
        EXPECT_NEAR (shifter->getHueSlider().getValue(), 0.3, 0.01);
        EXPECT_NEAR (shifter->getBrightnessSlider().getValue(), 0.5, 0.01);
    }

    std::unique_ptr<ColorShifter> shifter (new ColorShifter (juce::Colours::teal));
    shifter->setSize (150, 150);
    EXPECT_EQ (shifter->getHueSlider().getBounds(), juce::Rectangle<int> (10, 27, 130, 15));
    EXPECT_EQ (shifter->getSaturationSlider().getBounds(), juce::Rectangle<int> (10, 75, 130, 15));
    EXPECT_EQ (shifter->getBrightnessSlider().getBounds(), juce::Rectangle<int> (10, 122, 130, 15));
}

TEST_F (ColorShifterTest, ADraggedSliderRecoloursTheWholeEditorAClickOutsideClosesItAndTheColourStays)
{
    ASSERT_TRUE (x11.isConnected());
    product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    openEditor();
    ASSERT_NE (editor, nullptr);
    const auto before = probe();

    // "Colors" from the main menu: the picker at the top centre, holding the focus.
    auto& layout = editor->getLayout();
    ASSERT_TRUE (quenvar::test::openMainMenu (layout, [this] (auto c) { return pumpUntil (c, 3000); }));
    quenvar::test::clickMenuRow (*quenvar::test::openMenuWindows().front(), 2);
    ASSERT_TRUE (pumpUntil ([this] { return openShifter() != nullptr; }, 3000));
    // The picker deletes itself when it finds the focus elsewhere: held weakly, a picker that
    // closed ends the test instead of crashing it.
    const juce::Component::SafePointer<ColorShifter> shifter (openShifter());
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (layout.getWidth() / 2 - 75, 0, 150, 150));
    ASSERT_TRUE (shifter->hasKeyboardFocus (true));
    pumpFor (300);
    ASSERT_TRUE (shifter != nullptr) << "the picker closed while it held the focus";
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "colour-shifter-before.png"));

    // Saturation up, then the hue round by a third: the seed follows and every probe changes.
    auto& saturation = shifter->getSaturationSlider();
    MouseDriver (saturation).dragBy ({ 5, 7 }, { saturation.getWidth() - 20, 0 });
    auto& hue = shifter->getHueSlider();
    const auto hueStart = juce::Point<int> ((int) (hue.getWidth() * hue.valueToProportionOfLength (hue.getValue())), 7);
    MouseDriver (hue).dragBy (hueStart, { hue.getWidth() / 3, 0 });
    pumpFor (300);
    ASSERT_TRUE (shifter != nullptr) << "dragging keeps the picker open";
    const auto chosen = shifter->getColour();
    EXPECT_EQ (defaultSeed(), chosen);
    EXPECT_GT (chosen.getSaturation(), 0.4f);

    const auto after = probe();
    for (size_t i = 0; i < probes.size(); ++i)
        EXPECT_GE (distance (before[i], after[i]), 6) << "probe " << probes[i].toString() << " " << before[i].toString() << " " << after[i].toString();
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, "colour-shifter-after.png"));

    // A click outside the picker (on the top bar, where it edits nothing) takes the focus away:
    // the picker closes, the colour stays.
    MouseDriver (layout).click ({ 150, 12 });
    EXPECT_TRUE (pumpUntil ([this] { return openShifter() == nullptr; }, 1000));
    EXPECT_EQ (defaultSeed(), chosen);

    // The next editor of the product opens in that colour.
    window.reset();
    editor.reset();
    EXPECT_EQ (getSharedData()->getSettings ("Quenvar").getProperty ("UISeedColor").toString(), chosen.toString());
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        style->setSeedColour (seedBefore);
    openEditor();
    EXPECT_EQ (defaultSeed(), chosen);
    // Once it has painted everything (a busy machine takes a while), it looks as it did.
    std::vector<juce::Colour> reopened;
    const auto looksAsBefore = [&] {
        reopened = probe();
        for (size_t i = 0; i < probes.size(); ++i)
            if (distance (reopened[i], after[i]) > 3)
                return false;
        return true;
    };
    EXPECT_TRUE (pumpUntil (looksAsBefore, 5000));
    for (size_t i = 0; i < probes.size(); ++i)
        EXPECT_LE (distance (reopened[i], after[i]), 3) << "probe " << probes[i].toString();
}

TEST_F (ColorShifterTest, StaysOpenWhenTheWindowGetsTheFocusBackFromTheMenuThatOpenedIt)
{
    product = std::make_unique<QuenvarProcessor>();
    product->setAsMasterProcessor (true);
    product->registerParameters();
    openEditor();
    ASSERT_NE (editor, nullptr);
    auto& layout = editor->getLayout();
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    layout.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return layout.hasKeyboardFocus (true); }, 3000));

    // What the window system does around a menu choice: the menu's window takes the focus, the
    // choice opens the picker, then the editor's window gets the focus back, and with it the
    // component that held it before the menu opened.
    peer->handleFocusLoss();
    layout.handleMainMenuResult (3);
    ASSERT_NE (openShifter(), nullptr);
    peer->handleFocusGain();
    pumpFor (400);
    ASSERT_NE (openShifter(), nullptr) << "the picker closed without the user going elsewhere";
    EXPECT_TRUE (openShifter()->hasKeyboardFocus (true));

    // A press elsewhere still closes it.
    MouseDriver (layout).click ({ 150, 12 });
    EXPECT_TRUE (pumpUntil ([this] { return openShifter() == nullptr; }, 1000));
}
