// The audio and curve modulator editors in the row of a running product, driven through their
// windows: the shape control's clicks and drags (one gesture each), the source chooser, the
// output indicator, the curve editor's play marker, and their pictures while a tone plays.
#include "editor/AudioModUI.h"
#include "editor/CurveModUI.h"
#include "engine/AudioMod.h"
#include "engine/CurveMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/TonePlayer.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/editor/ModEditorTestSupport.h"
#include "ui/MV_Slider.h"

#include <cmath>

using quenvar::uitest::MouseDriver;
using Shape = AudioModUI::ShapeControl;

class AudioCurveEditorsTest : public QuenvarTest
{
};

TEST_F (AudioCurveEditorsTest, ShapeNameClicksStepThroughThePresetsInOneGestureEach)
{
    quenvar::test::ProductModEditor product (ModType::audio);
    // The editor opens asynchronously, so the test pumps the message loop until it is shown.
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<AudioModUI>(); }));
    auto* ui = product.getEditorAs<AudioModUI>();
    auto* audio = static_cast<AudioMod*> (product.getMod());
    auto& shape = ui->getShapeControl();

    struct Case
    {
        float before;
        const char* shown;
        float after;
    };
    // The nearest preset is named (ties go to the lower one); a click sets the next one.
    const Case cases[] = { { 40.0f, "Smooth", 100.0f }, { 100.0f, "Bloom", -100.0f }, { 50.0f, "Smooth", 100.0f },
                           { -50.0f, "Punch", 0.0f },   { -100.0f, "Punch", 0.0f },  { 51.0f, "Bloom", -100.0f } };
    for (const auto& c : cases)
    {
        audio->shapeParam.setPlainValue (c.before);
        EXPECT_EQ (Shape::presetName (Shape::nearestPreset (c.before)), c.shown) << c.before;
        // GestureWatch counts the parameter's begun gestures and reports whether one is still
        // open.
        quenvar::test::GestureWatch watch (audio->shapeParam);
        // y = 10 aims the click at the name strip at the top of the control, which steps the
        // preset instead of dragging.
        MouseDriver (shape).click ({ shape.getWidth() / 2, 10 });
        EXPECT_FLOAT_EQ (audio->shapeParam.getPlainValue(), c.after) << c.before;
        // Exactly one gesture per click, closed again by the time the click returns.
        EXPECT_EQ (watch.begun(), 1) << c.before;
        EXPECT_FALSE (watch.isOpen());
    }
}

TEST_F (AudioCurveEditorsTest, AShapeDragMovesItAcrossInOneGesture)
{
    quenvar::test::ProductModEditor product (ModType::audio);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<AudioModUI>(); }));
    auto* audio = static_cast<AudioMod*> (product.getMod());
    auto& shape = product.getEditorAs<AudioModUI>()->getShapeControl();
    const auto w = shape.getWidth();

    struct Case
    {
        int dx;
        float expected; ///< normalised, from 0.5
    };
    // The full width spans the whole normalised range. From 0.5, a quarter width gives 0.75, minus
    // half a width gives 0, three widths clamp at 1, and no movement stays at 0.5.
    for (const auto c : { Case { w / 4, 0.75f }, Case { -w / 2, 0.0f }, Case { 3 * w, 1.0f }, Case { 0, 0.5f } })
    {
        audio->shapeParam.setNormalisedValue (0.5f, Notify::yes, 0.0);
        quenvar::test::GestureWatch watch (audio->shapeParam);
        MouseDriver mouse (shape);
        // y = 40 is below the name strip, so the press starts a drag rather than a preset click.
        mouse.press ({ w / 2, 40 });
        mouse.drag ({ w / 2 + c.dx / 2, 40 });
        // The gesture must stay open between the drags and close only on release.
        EXPECT_TRUE (watch.isOpen());
        mouse.drag ({ w / 2 + c.dx, 40 });
        mouse.release ({ w / 2 + c.dx, 40 });
        // The tolerance is half a pixel in normalised units.
        EXPECT_NEAR (audio->shapeParam.getValue(), c.expected, 0.5f / (float) w + 1e-4f) << c.dx;
        EXPECT_EQ (watch.begun(), 1) << c.dx;
        EXPECT_FALSE (watch.isOpen());
    }

    // The drawing's peak: in the middle at 0, at the right edge at 100, at the left at -100.
    EXPECT_FLOAT_EQ (Shape::peakPosition (0.0f), 0.5f);
    EXPECT_NEAR (Shape::peakPosition (100.0f), 1.0f, 0.001f);
    EXPECT_NEAR (Shape::peakPosition (-100.0f), 0.0f, 0.001f);
    // Even at -100 the peak sits strictly inside the left edge.
    EXPECT_GT (Shape::peakPosition (-100.0f), 0.0f) << "the shares never fall to 0";
}

TEST_F (AudioCurveEditorsTest, TheChooserWritesTheSourceIndex)
{
    quenvar::test::ProductModEditor product (ModType::audio);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<AudioModUI>(); }));
    auto* ui = product.getEditorAs<AudioModUI>();
    auto* audio = static_cast<AudioMod*> (product.getMod());
    auto& box = ui->getSourceBox();
    // The chooser lists at least two items, even with fewer sources.
    ASSERT_EQ (box.getNumItems(), juce::jmax (2, audio->getSources().size()));
    EXPECT_EQ (box.getItemName (0), "Input");
    EXPECT_EQ (audio->getSourceIndex(), 0);

    // The second item, chosen from the chooser's menu with the keys.
    MouseDriver (box).click (box.getLocalBounds().getCentre());
    // The popup menu is a separate desktop component, so the test waits for it to appear before
    // sending keys.
    ASSERT_TRUE (pumpUntil ([] { return quenvar::uitest::findDesktopComponent ("menu") != nullptr; }));
    // Menu item 2 is the chooser's second entry, source index 1.
    quenvar::test::chooseMenuItem (product.window->peer(), 2);
    EXPECT_TRUE (pumpUntil ([&] { return audio->getSourceIndex() == 1; }));
    EXPECT_EQ (box.selectedIndex, 1);

    // A source index beyond the list shows (and chooses) the last source.
    audio->setSourceIndex (7);
    // A new editor built on the out-of-range index selects the last item and writes that index
    // back to the modulator.
    AudioModUI second (audio);
    EXPECT_EQ (second.getSourceBox().selectedIndex, second.getSourceBox().getNumItems() - 1);
    EXPECT_EQ (audio->getSourceIndex(), second.getSourceBox().getNumItems() - 1);
}

TEST_F (AudioCurveEditorsTest, TheOutputIndicatorReadsTheRangeSwitch)
{
    using Indicator = AudioModUI::OutputRangeIndicator;
    // Output -0.2 .. 0.6: full range from 30 % above the centre line to 10 % below it; positive
    // only a bar 60 % high from the bottom.
    struct Case
    {
        float lo, hi;
        bool fullRange;
        float top, bottom;
    };
    // With a height of 100 and full range, the centre line is at 50: 0.6 maps to 50 - 30 = 20 and
    // -0.2 to 50 + 10 = 60. Positive only, 0.6 fills from the bottom at 100 up to 40. -3 .. 2 is
    // clamped to 0 .. 100.
    const Case cases[] = { { -0.2f, 0.6f, true, 20.0f, 60.0f },
                           { -0.2f, 0.6f, false, 40.0f, 100.0f },
                           { -3.0f, 2.0f, true, 0.0f, 100.0f }, // kept inside
                           { 0.0f, 0.0f, true, 50.0f, 50.0f },
                           { -0.5f, -0.1f, false, 50.0f, 100.0f } };
    for (const auto& c : cases)
    {
        const auto bar = Indicator::barFor (c.lo, c.hi, c.fullRange, 100.0f);
        EXPECT_NEAR (bar.getStart(), c.top, 1e-4f) << c.lo << ".." << c.hi << " " << c.fullRange;
        EXPECT_NEAR (bar.getEnd(), c.bottom, 1e-4f) << c.lo << ".." << c.hi << " " << c.fullRange;
    }
}

TEST_F (AudioCurveEditorsTest, TheCurveEditorMarksThePlayPosition)
{
    quenvar::test::ProductModEditor product (ModType::curve);
    auto* curve = static_cast<CurveMod*> (product.getMod());
    quenvar::test::TonePlayer tone (*product.product);
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<CurveModUI>(); }));
    auto* ui = product.getEditorAs<CurveModUI>();

    // These rectangles fix the curve editor's layout: the curve on top and the four sliders in a
    // row beneath it. Sync and mode share one column, stacked in two halves.
    EXPECT_EQ (ui->getCurveEditor().getBounds(), juce::Rectangle<int> (4, 0, 234, 76));
    const auto& sliders = ui->getSliders();
    EXPECT_EQ (sliders[CurveModUI::lengthSlider]->getBounds(), juce::Rectangle<int> (0, 80, 46, 46));
    EXPECT_TRUE (sliders[CurveModUI::lengthSlider]->labelOnly);
    EXPECT_EQ (sliders[CurveModUI::loopSlider]->getBounds(), juce::Rectangle<int> (150, 80, 46, 46));
    EXPECT_EQ (sliders[CurveModUI::syncSlider]->getBounds(), juce::Rectangle<int> (196, 80, 46, 23));
    EXPECT_EQ (sliders[CurveModUI::modeSlider]->getBounds(), juce::Rectangle<int> (196, 103, 46, 23));

    // The marker follows the modulator as it plays.
    float first = 0.0f;
    // The first reading must be past the start and agree with the modulator's own position within
    // 0.05, so the marker reads the live position.
    EXPECT_TRUE (pumpUntil ([&] {
        first = curve->curve.lastPosition.load();
        return first > 0.0f && std::abs (first - curve->getCurrentPosition()) < 0.05f;
    }));
    // A later change of more than 0.05 shows that the marker moves as the curve plays.
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (curve->curve.lastPosition.load() - first) > 0.05f; }));
    // The editor gets time to repaint before the snapshot.
    pumpFor (200);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*product.getContainer(), "editor-curve.png"));
    tone.stop();
}

TEST_F (AudioCurveEditorsTest, AudioPictureWhileATonePlays)
{
    quenvar::test::ProductModEditor product (ModType::audio);
    // The lambda shapes the tone's level between 0 and 1, so the audio modulator sees a changing
    // input.
    quenvar::test::TonePlayer tone (*product.product, 256, {}, [] (double s) { return (float) (0.5 + 0.5 * std::sin (s * 5.0)); });
    ASSERT_TRUE (pumpUntil ([&] { return product.isOpen<AudioModUI>(); }));
    auto* audio = static_cast<AudioMod*> (product.getMod());
    audio->shapeParam.setPlainValue (-40.0f);
    // A peak above 0.05 shows the tone is reaching the modulator before the picture is taken.
    EXPECT_TRUE (pumpUntil ([&] { return audio->peak.load() > 0.05f; }));
    pumpFor (300);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*product.getContainer(), "editor-audio.png"));
    tone.stop();
}
