// The envelope editors in the row of a running product, driven through their windows: the ADSR
// graph's drags (one gesture each), its trigger control, the follower's decibel window and its
// history, and their pictures while a gated tone plays.
#include "editor/ADSRModUI.h"
#include "editor/BlankModUI.h"
#include "editor/WaveGenModUI.h"
#include "editor/EnvFollModUI.h"
#include "engine/ADSRMod.h"
#include "engine/EnvFollMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/TonePlayer.h"
#include "tests/editor/ModEditorTestSupport.h"
#include "tests/engine/TestModule.h"
#include "ui/MV_Slider.h"
#include "ui/StyleColourIds.h"

#include <cmath>

using quenvar::uitest::MouseDriver;

namespace
{
/** A tone that sounds for 0.4 s and rests for 0.4 s, again and again. */
float gated (double seconds)
{
    return std::fmod (seconds, 0.8) < 0.4 ? 1.0f : 0.0f;
}
} // namespace

class EnvelopeEditorsTest : public QuenvarTest
{
};

TEST_F (EnvelopeEditorsTest, EachGraphDragSetsItsSegmentsValueInOneGesture)
{
    quenvar::test::ProductModEditor product (ModType::adsr);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<ADSRModUI>(); }));
    auto* ui = product.getEditorAs<ADSRModUI>();
    auto* adsr = static_cast<ADSRMod*> (product.getMod());
    auto& graph = ui->getGraph();
    pumpFor (100); // painted once: the segments are laid out

    const auto fractions = graph.getSegmentFractions();
    EXPECT_FLOAT_EQ (fractions[2], 0.2f) << "the sustain takes a fifth";
    const auto middleOf = [&] (int segment) {
        auto left = 0.0f;
        for (int i = 0; i < segment; ++i)
            left += fractions[(size_t) i];
        return juce::Point<int> (juce::roundToInt ((left + fractions[(size_t) segment] / 2.0f) * (float) graph.getWidth()), graph.getHeight() / 2);
    };

    struct Case
    {
        int segment; ///< 0 attack, 1 decay, 2 sustain, 3 release
        int dy;      ///< drag distance, pixels (negative: up)
        float expected;
    };
    // Up lowers a slope and raises the sustain; a hundred pixels span the whole range.
    const Case cases[] = {
        { 0, -30, 0.2f }, { 0, 30, 0.8f },   { 0, -300, 0.0f }, { 0, 300, 1.0f },  //
        { 1, -30, 0.2f }, { 1, 20, 0.7f },   { 1, 120, 1.0f },                     //
        { 2, -30, 0.8f }, { 2, 30, 0.2f },   { 2, -200, 1.0f }, { 2, 200, 0.0f },  //
        { 3, -45, 0.05f }, { 3, 45, 0.95f }, { 3, -80, 0.0f },                     //
    };
    MidiParam* params[] = { &adsr->attackSlopeParam, &adsr->decaySlopeParam, &adsr->sustainParam, &adsr->releaseSlopeParam };

    for (const auto& c : cases)
    {
        for (auto* p : params)
            p->setNormalisedValue (0.5f, Notify::yes, 0.0);
        pumpFor (20);
        quenvar::test::GestureWatch watch (*params[c.segment]);
        MouseDriver (graph).dragBy (middleOf (c.segment), { 0, c.dy });
        EXPECT_NEAR (params[c.segment]->getValue(), c.expected, 0.011f) << "segment " << c.segment << ", " << c.dy;
        EXPECT_EQ (watch.begun(), 1) << "segment " << c.segment << ", " << c.dy;
        EXPECT_FALSE (watch.isOpen());
        for (int other = 0; other < 4; ++other)
            if (other != c.segment)
                EXPECT_EQ (params[other]->getValue(), 0.5f) << "segment " << c.segment << " left " << other;
    }

}

TEST_F (EnvelopeEditorsTest, AZeroSustainLiesOnTheBottomLine)
{
    quenvar::test::TestModule module;
    auto* adsr = static_cast<ADSRMod*> (module.addMod (ModType::adsr));
    adsr->sustainParam.setPlainValue (0.0f);
    ADSRModUI ui (adsr);
    quenvar::uitest::Stage stage (242, 126);
    stage.addAndMakeVisible (ui);
    ui.setBounds (stage.getLocalBounds());
    quenvar::uitest::TestWindow window (stage);
    pumpFor (100);
    auto& graph = ui.getGraph();
    (void) graph.createComponentSnapshot (graph.getLocalBounds());

    const auto f = graph.getSegmentFractions();
    const auto h = (float) graph.getHeight(), w = (float) graph.getWidth();
    const auto bottom = h - 8.0f;
    const auto& path = graph.getFittedPath();
    EXPECT_NEAR (path.getBounds().getBottom(), bottom, 0.01f);
    // The middle of the sustain segment (in the fitted graph) lies on the path, at the bottom.
    const auto x = 4.0f + (w - 8.0f) * (f[0] + f[1] + f[2] / 2.0f);
    juce::Point<float> nearest;
    path.getNearestPoint ({ x, bottom }, nearest);
    EXPECT_LT (nearest.getDistanceFrom ({ x, bottom }), 0.5f);
    EXPECT_FLOAT_EQ (f[2], 0.2f);
    stage.removeChildComponent (&ui);
}

TEST_F (EnvelopeEditorsTest, TheTriggerControlSetsTheThresholdOnADecibelScale)
{
    quenvar::test::ProductModEditor product (ModType::adsr);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<ADSRModUI>(); }));
    auto* ui = product.getEditorAs<ADSRModUI>();
    auto* adsr = static_cast<ADSRMod*> (product.getMod());
    auto& trigger = ui->getTrigger();
    EXPECT_EQ (trigger.getBounds(), juce::Rectangle<int> (2, 22, 12, 100));

    struct Case
    {
        int y;
        float level;
    };
    const auto h = trigger.getHeight();
    // Past the bottom: -60 dB; past the top: 0 dB; half way: -30 dB.
    for (const auto c : { Case { h + 20, 0.001f }, Case { -20, 1.0f }, Case { h / 2, 0.0316f } })
    {
        MouseDriver mouse (trigger);
        mouse.press ({ 6, h / 3 });
        mouse.drag ({ 6, c.y });
        mouse.release ({ 6, c.y });
        EXPECT_NEAR (adsr->triggerLevel.load(), c.level, c.level * 0.05f) << c.y;

        juce::ValueTree saved ("mod");
        adsr->saveState (saved);
        EXPECT_NEAR ((float) saved.getProperty ("triggerLevel"), c.level, c.level * 0.05f) << c.y;
    }

    // Without the mouse on it the control's value changes nothing.
    const auto before = adsr->triggerLevel.load();
    trigger.setValue (trigger.getMaximum() * 0.25);
    EXPECT_EQ (adsr->triggerLevel.load(), before);
}

TEST_F (EnvelopeEditorsTest, APressOnTheTriggerSetsTheThresholdWhereItIs)
{
    quenvar::test::ProductModEditor product (ModType::adsr);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<ADSRModUI>(); }));
    auto* adsr = static_cast<ADSRMod*> (product.getMod());
    auto& trigger = product.getEditorAs<ADSRModUI>()->getTrigger();
    const auto bottom = juce::Point<int> (6, trigger.getHeight() - 1);

    // A first press at the bottom of a fresh editor (threshold -6 dB): -60 dB.
    ASSERT_FLOAT_EQ (adsr->triggerLevel.load(), 0.5f);
    MouseDriver (trigger).click (bottom);
    EXPECT_NEAR (adsr->triggerLevel.load(), 0.001f, 0.0001f);

    // A threshold below the scale (set elsewhere), then a press at the bottom: -60 dB again.
    adsr->triggerLevel = 0.0001f;
    pumpFor (200);
    MouseDriver (trigger).click (bottom);
    EXPECT_NEAR (adsr->triggerLevel.load(), 0.001f, 0.0001f);

    // A threshold set elsewhere, then a press where the last press was: that press's threshold.
    MouseDriver (trigger).click ({ 6, trigger.getHeight() / 2 });
    const auto middle = adsr->triggerLevel.load();
    adsr->triggerLevel = 0.9f;
    pumpFor (200);
    MouseDriver (trigger).click ({ 6, trigger.getHeight() / 2 });
    EXPECT_FLOAT_EQ (adsr->triggerLevel.load(), middle);
}

TEST_F (EnvelopeEditorsTest, ThumbsPulledTogetherOpenAOneDecibelWindow)
{
    quenvar::test::ProductModEditor product (ModType::env);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<EnvFollModUI>(); }));
    auto* ui = product.getEditorAs<EnvFollModUI>();
    auto* follower = static_cast<EnvFollMod*> (product.getMod());
    auto& range = ui->getRangeControl();

    // Both thumbs at one value while the mouse holds the control: the window opens by a
    // decibel, inside the scale.
    struct Case
    {
        double both;
        float storedLo, storedHi;
    };
    for (const auto c : { Case { -20.0, -20.0f, -19.0f }, Case { 0.0, -1.0f, 0.0f }, Case { -60.0, -60.0f, -59.0f } })
    {
        MouseDriver mouse (range);
        mouse.press ({ 10, range.getHeight() / 2 });
        range.setMinAndMaxValues (c.both, c.both, juce::sendNotificationSync);
        mouse.release ({ 10, range.getHeight() / 2 });

        juce::ValueTree saved ("mod");
        follower->saveState (saved);
        EXPECT_FLOAT_EQ ((float) saved.getProperty ("envRange_min"), c.storedLo) << c.both;
        EXPECT_FLOAT_EQ ((float) saved.getProperty ("envRange_max"), c.storedHi) << c.both;
        pumpFor (120); // the control's refresh leaves the thumbs the mouse put together
        EXPECT_EQ (range.getMinValue(), c.both) << "the thumbs stay where they are";
        EXPECT_EQ (range.getMaxValue(), c.both) << "the thumbs stay where they are";
    }

    // A thumb drag that leaves a window writes it as it is.
    range.setMinAndMaxValues (-40.0, -10.0, juce::dontSendNotification);
    const auto upper = juce::roundToInt (range.getPositionOfValue (-10.0));
    MouseDriver mouse (range);
    mouse.press ({ 10, upper });
    pumpFor (20);
    mouse.drag ({ 10, upper + 10 });
    pumpFor (20);
    mouse.release ({ 10, upper + 10 });
    EXPECT_FLOAT_EQ (follower->envRangeMin.load(), -40.0f);
    EXPECT_NEAR (follower->envRangeMax.load(), (float) range.getMaxValue(), 1e-4f);
    EXPECT_LT (follower->envRangeMax.load(), -10.0f);
}

TEST_F (EnvelopeEditorsTest, TheHistoryImageFollowsTheGraphUpToItsLimits)
{
    quenvar::test::TestModule module;
    auto* follower = static_cast<EnvFollMod*> (module.addMod (ModType::env));
    EnvFollModUI::HistGraph graph (*follower);
    struct Case
    {
        int w, h, imageW, imageH;
    };
    // Below 100 × 50 the image keeps its size; it never grows beyond 1280 × 720.
    for (const auto c : { Case { 99, 200, 100, 50 }, Case { 200, 49, 100, 50 }, Case { 300, 80, 300, 80 }, Case { 2000, 1000, 1280, 720 }, Case { 150, 900, 150, 720 } })
    {
        graph.setSize (c.w, c.h);
        EXPECT_EQ (graph.getImage().getWidth(), c.imageW) << c.w << " x " << c.h;
        EXPECT_EQ (graph.getImage().getHeight(), c.imageH) << c.w << " x " << c.h;
    }
}

TEST_F (EnvelopeEditorsTest, TheHistoryStartsInTheColourOfTheModulatorsContainer)
{
    // A modulator added to the row, then turned into a follower with its kind's tile: its
    // container takes the follower's colour once the editor stands, and the empty history is
    // filled in that colour.
    quenvar::test::ProductModEditor product (ModType::lfo);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<WaveGenModUI>(); }));
    product.getRow()->getAddButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return product.getRow()->getNumContainers() == 2 && product.getRow()->getContainer (1)->getEditor() != nullptr; }));
    pumpFor (300);
    auto* tiles = dynamic_cast<BlankModUI*> (product.getRow()->getContainer (1)->getEditor());
    ASSERT_NE (tiles, nullptr);
    for (auto* tile : tiles->getChildren())
        if (tile->getName() == "env fol")
            MouseDriver (*tile).click (tile->getLocalBounds().getCentre());

    EnvFollModUI* ui = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (ui = dynamic_cast<EnvFollModUI*> (product.getRow()->getContainer (1)->getEditor())) != nullptr; }));
    pumpFor (300);
    auto& history = ui->getHistory();
    const auto& image = history.getImage();
    ASSERT_GE (image.getWidth(), 100);
    const auto expected = juce::Colours::black.overlaidWith (history.findColour (StyleColourIds::deepColourId));
    const auto shown = image.getPixelAt (0, 0);
    EXPECT_LE (std::abs (shown.getRed() - expected.getRed()) + std::abs (shown.getGreen() - expected.getGreen()) + std::abs (shown.getBlue() - expected.getBlue()), 3)
        << shown.toDisplayString (false) << " where the container's deep colour gives " << expected.toDisplayString (false);
}

TEST_F (EnvelopeEditorsTest, PicturesWhileAGatedTonePlays)
{
    {
        quenvar::test::ProductModEditor product (ModType::adsr);
        auto* adsr = static_cast<ADSRMod*> (product.getMod());
        adsr->attackParam.setPlainValue (60.0f);
        adsr->decayParam.setPlainValue (120.0f);
        adsr->releaseParam.setPlainValue (300.0f);
        adsr->triggerLevel = 0.05f;
        quenvar::test::TonePlayer tone (*product.product, 256, {}, gated);
        ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<ADSRModUI>(); }));
        auto& graph = product.getEditorAs<ADSRModUI>()->getGraph();
        const auto over = juce::Point<int> (graph.getWidth() / 2, graph.getHeight() / 2);
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ((graph.getScreenPosition() + over).toFloat());
        MouseDriver (graph).move (over);

        // Shot while the envelope runs a stage with a moving dot.
        EXPECT_TRUE (pumpUntil ([&] {
            const auto stage = adsr->getDisplayValues().stage.load();
            return stage == ADSRMod::decay || stage == ADSRMod::release;
        }));
        pumpFor (40);
        EXPECT_TRUE (quenvar::uitest::saveSnapshot (*product.getContainer(), "editor-adsr.png"));
        tone.stop();
        EXPECT_TRUE (tone.outputWasFinite());
    }
    {
        quenvar::test::ProductModEditor product (ModType::env);
        auto* follower = static_cast<EnvFollMod*> (product.getMod());
        follower->envRangeMin = -40.0f;
        quenvar::test::TonePlayer tone (*product.product, 256, {}, [] (double s) { return gated (s) * (float) (0.3 + 0.7 * std::fmod (s, 2.4) / 2.4); });
        ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<EnvFollModUI>(); }));
        pumpFor (3000); // the history fills
        EXPECT_GT (follower->getDisplayValues().followerOutput.load() + follower->getDisplayValues().mappedInput.load(), 0.0f);
        EXPECT_TRUE (quenvar::uitest::saveSnapshot (*product.getContainer(), "editor-envfollow.png"));
        tone.stop();
    }
}
