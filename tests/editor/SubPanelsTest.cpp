// The sub-effects' own panels: their layouts, the chorus's read-position line, and their hooks.
#include "dsp/ChorusProcessor.h"
#include "dsp/FlangerProcessor.h"
#include "dsp/StereoizerProcessor.h"
#include "editor/ChorusUI.h"
#include "editor/FlangerUI.h"
#include "editor/StereoizerUI.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/TonePlayer.h"
#include "tests/common/UiTestSupport.h"
#include "ui/Goniometer.h"
#include "ui/MV_Slider.h"
#include "ui/WaveGeneratorGraph.h"

#include <limits>

// The fixture adds nothing to QuenvarTest; each test builds its own processor and panel.
class SubPanelsTest : public QuenvarTest
{
};

TEST_F (SubPanelsTest, FlangerPanelAt500By200)
{
    FlangerProcessor flanger;
    std::unique_ptr<juce::Component> component (flanger.createEffectComponent());
    auto* panel = dynamic_cast<FlangerUI*> (component.get());
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 500, 200));
    // Exactly eight sliders; the loop at the end of this test checks each one's parameter.
    ASSERT_EQ (panel->getNumSliders(), 8);

    using P = FlangerProcessor;
    // The left column: the LFO graph, the Freq strip 15 high below it and the Depth strip 15 wide
    // to its left.
    EXPECT_EQ (panel->getWaveGraph().getBounds(), juce::Rectangle<int> (15, 0, 230, 110));
    EXPECT_EQ (panel->getSlider (P::freqIndex)->getBounds(), juce::Rectangle<int> (15, 110, 230, 15));
    EXPECT_EQ (panel->getSlider (P::depthIndex)->getBounds(), juce::Rectangle<int> (0, 0, 15, 110));
    // s = min (230 / 4, 200 - 129) = 57.5: knobs 57 square at x 15, 72, 130, 187, y 129.
    const std::pair<int, int> knobs[] = { { P::mixIndex, 15 }, { P::warpIndex, 72 }, { P::toneIndex, 130 }, { P::toneDepthIndex, 187 } };
    for (const auto& [index, x] : knobs)
        EXPECT_EQ (panel->getSlider (index)->getBounds(), juce::Rectangle<int> (x, 129, 57, 57)) << index;
    // The right column: 270 + 230 reaches the panel's 500 edge, and the goniometer's 185 plus the
    // Feedback strip's 15 fill the 200 height.
    EXPECT_EQ (panel->getGoniometer().getBounds(), juce::Rectangle<int> (270, 0, 230, 185));
    EXPECT_EQ (panel->getSlider (P::spreadIndex)->getBounds(), juce::Rectangle<int> (255, 0, 15, 185));
    EXPECT_EQ (panel->getSlider (P::feedbackIndex)->getBounds(), juce::Rectangle<int> (270, 185, 230, 15));

    // Both graphs are pads: the LFO's over "Freq" and "Depth", the goniometer over "Feedback"
    // and "Spread"; the goniometer reads the flanger's input strip.
    EXPECT_EQ (panel->getWaveGraph().xParam.get(), flanger.params[P::freqIndex]);
    EXPECT_EQ (panel->getWaveGraph().yParam.get(), flanger.params[P::depthIndex]);
    EXPECT_EQ (panel->getGoniometer().xParam.get(), flanger.params[P::feedbackIndex]);
    EXPECT_EQ (panel->getGoniometer().yParam.get(), flanger.params[P::spreadIndex]);
    // The graph shows the processor's own LFO generator object, compared by pointer.
    EXPECT_EQ (panel->getWaveGraph().getGenerator(), flanger.getLfoGenerator());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (panel->getSlider (i)->getParam(), flanger.params[i]) << i;
}

TEST_F (SubPanelsTest, StereoizerPanelAt400By300)
{
    StereoizerProcessor widener;
    std::unique_ptr<juce::Component> component (widener.createEffectComponent());
    auto* panel = dynamic_cast<StereoizerUI*> (component.get());
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 400, 300));
    ASSERT_EQ (panel->getNumSliders(), 4);

    // Slots 95 wide from x 10: knobs 87 wide at x 14, 109, 204, 299, at y 164, 122 high, over
    // the goniometer, which fills the panel less 4 on every side and lies behind them.
    for (int k = 0; k < 4; ++k)
    {
        // x runs 14, 109, 204, 299, and 299 + 87 = 386 stays inside the goniometer's right edge at
        // 396.
        EXPECT_EQ (panel->getSlider (k)->getBounds(), juce::Rectangle<int> (14 + 95 * k, 164, 87, 122)) << k;
        EXPECT_EQ (panel->getSlider (k)->getParam(), widener.params[k]) << k;
    }
    EXPECT_EQ (panel->getGoniometer().getBounds(), juce::Rectangle<int> (4, 4, 392, 292));
    // Child index 0 means the goniometer is painted first, behind the knobs.
    EXPECT_EQ (panel->getIndexOfChildComponent (&panel->getGoniometer()), 0);

    // A small panel: no room below the goniometer's upper part, zero-sized knobs.
    panel->setSize (100, 150);
    EXPECT_EQ (panel->getSlider (0)->getHeight(), 0);
    panel->setSize (40, 300);
    EXPECT_EQ (panel->getSlider (0)->getWidth(), 0);
}

TEST_F (SubPanelsTest, ChorusPanelShowsFourKnobsUnderItsLfo)
{
    ChorusProcessor chorus;
    std::unique_ptr<juce::Component> component (chorus.createEffectComponent());
    auto* panel = dynamic_cast<ChorusUI*> (component.get());
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 450, 200));
    ASSERT_EQ (panel->getNumSliders(), 5);

    // The LFO graph takes the top 100 rows at full width.
    EXPECT_EQ (panel->getWaveGraph()->getBounds(), juce::Rectangle<int> (0, 0, 450, 100));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (panel->getSlider (k)->getBounds(), juce::Rectangle<int> (112 * k, 104, 112, 92)) << k;
    // "Stereo" has a slider but no place.
    EXPECT_TRUE (panel->getSlider (ChorusProcessor::stereoIndex)->getBounds().isEmpty());
    // Although it has no place in the layout, the Stereo slider is still bound to its parameter.
    EXPECT_EQ (panel->getSlider (ChorusProcessor::stereoIndex)->getParam(), chorus.params[ChorusProcessor::stereoIndex]);
}

TEST_F (SubPanelsTest, ChorusReadLineRunsFromTheMiddleToTheLeftEdge)
{
    struct Case
    {
        int length;
        float write, delay;
        int x;
    };
    // x = (0.5 - R / (0.5 L)) × w with R = (int) (P - D + L) mod L, here w = 400, L = 1000.
    const Case cases[] = { { 1000, 300.0f, 300.0f, 200 }, { 1000, 300.0f, 50.0f, 0 },   { 1000, 100.0f, 600.0f, -200 },
                           { 1000, 10.0f, 10.5f, -599 },  { 1000, 0.0f, 0.0f, 200 },    { 0, 5.0f, 1.0f, std::numeric_limits<int>::min() } };
    for (const auto& c : cases)
        EXPECT_EQ (ChorusUI::readLineX (400, c.length, c.write, c.delay), c.x) << c.write << " " << c.delay;
}

TEST_F (SubPanelsTest, ChorusPanelDrawsBeforeItsModuleIsPrepared)
{
    ChorusProcessor chorus;
    // An unprepared chorus has a zero-length delay buffer, the case that gives the smallest int
    // above.
    ASSERT_EQ (chorus.getDelayBufferLength(), 0);
    std::unique_ptr<juce::Component> panel (chorus.createEffectComponent());
    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    // The middle line is there; no read line without a delay line.
    EXPECT_EQ (image.getPixelAt (225, 20), juce::Colours::white);
    // Every third column except the middle is checked for the yellow-green read line at row 20.
    for (int x = 0; x < 450; x += 3)
        if (x != 225)
            EXPECT_NE (image.getPixelAt (x, 20), juce::Colours::yellowgreen) << x;
}

TEST_F (SubPanelsTest, PanelScreenshotsThroughTheModulesOwnEditors)
{
    ChorusProcessor chorus;
    FlangerProcessor flanger;
    StereoizerProcessor widener;
    const std::pair<juce::AudioProcessor*, const char*> modules[] = { { &chorus, "chorus-panel.png" },
                                                                      { &flanger, "flanger-panel.png" },
                                                                      { &widener, "stereoizer-panel.png" } };
    for (const auto& [module, name] : modules)
    {
        // Each panel is shot through its module's own createEditor(), not through
        // createEffectComponent().
        std::unique_ptr<juce::AudioProcessorEditor> editor (module->createEditor());
        ASSERT_NE (editor, nullptr) << name;
        quenvar::uitest::TestWindow window (*editor);
        {
            // The tone plays for 1.5 s while the message loop runs. It is scoped so that it stops
            // before the snapshot is saved.
            quenvar::test::TonePlayer tone (*module);
            pumpFor (1500);
        }
        EXPECT_TRUE (quenvar::uitest::saveSnapshot (*editor, name)) << name;
    }
}
