// The step sequence's editor in the row of a running product, driven through its window: strokes
// (fast, past both ends, cut short by the editor's end), the clear button, the record flag, the
// hover columns, and arm-to-record filling the sequence from a drag on a product knob.
#include "editor/QuenvarUI.h"
#include "editor/SeqModUI.h"
#include "engine/SeqMod.h"
#include "tests/common/MouseDriver.h"
#include "tests/common/QuenvarTest.h"
#include "tests/common/TonePlayer.h"
#include "tests/editor/ModEditorTestSupport.h"
#include "tests/engine/TestModule.h"
#include "ui/MV_Slider.h"

using quenvar::uitest::MouseDriver;

namespace
{
/** The value at the start of each step: what the graph drew there. */
std::vector<float> stepValues (SeqMod& sequence)
{
    const auto n = (int) sequence.stepsParam.getPlainValue();
    std::vector<float> values;
    for (int t = 0; t < n; ++t)
        values.push_back (sequence.getValueAt ((float) t / (float) n));
    return values;
}

/** A point of a stroke: across the graph (0..1, beyond for places off its ends) and the value
    drawn there (-1 at the bottom, 1 at the top). */
struct StrokePoint
{
    float across, value;
};

juce::Point<int> pixelOf (const juce::Component& graph, StrokePoint p)
{
    return { juce::roundToInt (p.across * (float) graph.getWidth()),
             juce::roundToInt ((1.0f - (p.value + 1.0f) / 2.0f) * (float) graph.getHeight()) };
}

/** Presses at the first point, drags through the others (one event each) and releases. */
void stroke (juce::Component& graph, std::initializer_list<StrokePoint> points)
{
    MouseDriver mouse (graph);
    auto it = points.begin();
    mouse.press (pixelOf (graph, *it));
    for (++it; it != points.end(); ++it)
        mouse.drag (pixelOf (graph, *it));
    mouse.release (pixelOf (graph, *(points.end() - 1)));
}
} // namespace

class SeqModUITest : public QuenvarTest
{
protected:
    void SetUp() override
    {
        QuenvarTest::SetUp();
        product = std::make_unique<quenvar::test::ProductModEditor> (ModType::seq);
        ASSERT_TRUE (pumpUntil ([&] { return product->isOpen<SeqModUI>(); }));
        ui = product->getEditorAs<SeqModUI>();
        sequence = static_cast<SeqMod*> (product->getMod());
        sequence->fillSteps (0.0f);
    }

    void TearDown() override
    {
        product.reset();
        pumpFor (50);
        QuenvarTest::TearDown();
    }

    std::unique_ptr<quenvar::test::ProductModEditor> product;
    SeqModUI* ui = nullptr;
    SeqMod* sequence = nullptr;
};

TEST_F (SeqModUITest, LayoutTooltipsAndTheClearButton)
{
    const auto& sliders = ui->getSliders();
    EXPECT_EQ (ui->getGraph().getBounds(), juce::Rectangle<int> (4, 0, 234, 76));
    // Length, divisions, anchor, amount, shape, shape control: columns w / 6.5 wide.
    const SeqModUI::SliderIndex columns[] = { SeqModUI::lengthSlider, SeqModUI::divisionsSlider, SeqModUI::slopeAnchorSlider,
                                              SeqModUI::slopeAmountSlider, SeqModUI::slopeShapeSlider, SeqModUI::shapeControlSlider };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (sliders[columns[i]]->getX(), 242.0 / 6.5 * i, 1.0) << i;
    for (auto index : { SeqModUI::lengthSlider, SeqModUI::slopeAnchorSlider, SeqModUI::slopeShapeSlider })
        EXPECT_TRUE (sliders[index]->labelOnly) << index;
    EXPECT_TRUE (sliders[SeqModUI::syncSlider]->isSwitch());
    EXPECT_EQ (sliders[SeqModUI::divisionsSlider]->getTooltip(), "Divisions: Adjust the number of steps per beat.");

    // "X" sits in the graph's corner and sets every step to 0.
    auto& clear = ui->getClearButton();
    EXPECT_TRUE (clear.isShowing());
    EXPECT_TRUE (ui->getGraph().getBounds().contains (clear.getBounds()));
    EXPECT_EQ (clear.getTooltip(), "Clear Automation: Reset all sequence steps to zero.");
    stroke (ui->getGraph(), { { 0.1f, 0.8f }, { 0.5f, -0.6f } });
    ASSERT_NE (stepValues (*sequence)[2], 0.0f);
    MouseDriver (clear).click (clear.getLocalBounds().getCentre());
    for (const auto v : sequence->getSteps())
        ASSERT_EQ (v, 0.0f);
}

TEST_F (SeqModUITest, StrokesWriteEveryStepTheyPass)
{
    auto& graph = ui->getGraph();
    ASSERT_EQ ((int) sequence->stepsParam.getPlainValue(), 16);

    struct Case
    {
        const char* name;
        std::vector<StrokePoint> points;
        float first, last; ///< expected values of the first and last steps; those between run evenly from one to the other
    };
    const Case cases[] = {
        // Four events over sixteen steps: the steps between events are filled.
        { "fast, level", { { 0.02f, 0.5f }, { 0.3f, 0.5f }, { 0.6f, 0.5f }, { 0.98f, 0.5f } }, 0.5f, 0.5f },
        // One event from the first step to the last: the fill runs across the graph, not the
        // short way round the table.
        { "one jump, falling", { { 0.01f, 0.75f }, { 0.99f, -0.75f } }, 0.75f, -0.75f },
        // Out past the left end and in one jump out past the right end: the ends hold the
        // stroke's values there (past the right end is not the next cycle's first step).
        { "past both ends", { { 0.5f, 0.5f }, { -0.2f, 0.5f }, { 1.2f, -0.5f } }, 0.5f, -0.5f },
        // Right to left, a few steps per event.
        { "backwards", { { 0.97f, -0.95f }, { 0.7f, -0.5f }, { 0.4f, 0.0f }, { 0.1f, 0.5f }, { 0.0f, 0.6f } }, 0.6f, -0.95f },
    };

    for (const auto& c : cases)
    {
        sequence->fillSteps (0.0f);
        MouseDriver mouse (graph);
        mouse.press (pixelOf (graph, c.points.front()));
        for (size_t i = 1; i < c.points.size(); ++i)
            mouse.drag (pixelOf (graph, c.points[i]));
        mouse.release (pixelOf (graph, c.points.back()));

        const auto steps = stepValues (*sequence);
        EXPECT_NEAR (steps.front(), c.first, 0.04f) << c.name;
        EXPECT_NEAR (steps.back(), c.last, 0.04f) << c.name;
        for (size_t t = 0; t < steps.size(); ++t)
        {
            const auto expected = c.first + (c.last - c.first) * (float) t / (float) (steps.size() - 1);
            EXPECT_NEAR (steps[t], expected, 0.2f) << c.name << ", step " << t;
        }
    }
}

TEST_F (SeqModUITest, AnEditorGoneMidStrokeLeavesNothingToFillForTheNextStroke)
{
    auto& graph = ui->getGraph();
    MouseDriver mouse (graph);
    mouse.press (pixelOf (graph, { 0.1f, 0.8f }));
    mouse.drag (pixelOf (graph, { 0.15f, 0.8f }));
    EXPECT_TRUE (sequence->isDrawing());

    // The modulator is replaced by one of another kind: the container's editor goes mid-stroke.
    AutoMod::Ptr kept (sequence);
    product->product->setModType (0, ModType::lfo);
    getSharedData()->setSelectedMod (product->getMod());
    auto* replaced = sequence;
    const auto pressedAt = graph.getScreenPosition() - product->editor->getScreenPosition() + pixelOf (graph, { 0.15f, 0.8f });
    const auto gone = pumpUntil ([&] { return product->getEditorAs<SeqModUI>() == nullptr; });
    MouseDriver (*product->editor).release (pressedAt);
    ASSERT_TRUE (gone);
    EXPECT_FALSE (replaced->isDrawing()) << "the gone graph ended its stroke";

    // A stroke of one step far from the first in a new editor of the first sequence writes that
    // step only.
    SeqModUI second (replaced);
    quenvar::uitest::Stage stage (242, 126);
    stage.addAndMakeVisible (second);
    second.setBounds (stage.getLocalBounds());
    quenvar::uitest::TestWindow window (stage, 400, 400);
    stroke (second.getGraph(), { { 0.8f, -0.8f } });
    const auto steps = stepValues (*replaced);
    EXPECT_NEAR (steps[1], 0.8f, 0.02f);
    EXPECT_NEAR (steps[12], -0.8f, 0.02f);
    for (int t = 3; t < 12; ++t)
        EXPECT_EQ (steps[(size_t) t], 0.0f) << "step " << t;
    stage.removeChildComponent (&second);
}

TEST_F (SeqModUITest, APressAnywhereInTheEditorClearsTheRecordFlag)
{
    std::vector<juce::Component*> targets { &ui->getGraph(), ui->getSliders()[SeqModUI::divisionsSlider],
                                            ui->getSliders()[SeqModUI::lengthSlider], ui };
    for (auto* target : targets)
    {
        sequence->setRecordFlag (true);
        // Presses that start no drawing (the editor's own margin, a label-only control) count too.
        MouseDriver (*target).click (target == ui ? juce::Point<int> (240, 78) : target->getLocalBounds().getCentre());
        EXPECT_FALSE (sequence->getRecordFlag()) << target->getName() << " " << target->getBounds().toString();
        pumpFor (30);
        juce::PopupMenu::dismissAllActiveMenus();
    }
}

TEST_F (SeqModUITest, HoverShowsOneColumnPerStepTheOneUnderTheMouseBrighter)
{
    auto& graph = ui->getGraph();
    sequence->stepsParam.setPlainValue (16.0f);
    const auto w = graph.getWidth(), h = graph.getHeight();
    const auto column = (float) w / 16.0f;
    const auto under = 5;
    const auto mouseX = juce::roundToInt (column * ((float) under + 0.5f));
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ((graph.getScreenPosition() + juce::Point<int> (mouseX, h / 2)).toFloat());
    MouseDriver (graph).move ({ mouseX, h / 2 });
    ASSERT_TRUE (pumpUntil ([&] { return graph.isMouseOver(); }));

    const auto image = graph.createComponentSnapshot (graph.getLocalBounds());
    const auto y = h * 3 / 4;
    const auto brightness = [&] (float x) { return image.getPixelAt (juce::roundToInt (x), y).getBrightness(); };
    const auto inside = brightness (column * ((float) under + 0.5f));
    for (int t = 0; t < 16; ++t)
        if (t != under && t > 0 && t < 15)
            EXPECT_GT (inside, brightness (column * ((float) t + 0.5f)) + 0.03f) << "column " << t;
    // The bright column is one step wide.
    EXPECT_NEAR (brightness (column * (float) under + 2.0f), inside, 0.03f);
    EXPECT_NEAR (brightness (column * (float) (under + 1) - 2.0f), inside, 0.03f);
    EXPECT_LT (brightness (column * (float) under - 2.0f), inside - 0.03f);
    EXPECT_LT (brightness (column * (float) (under + 1) + 2.0f), inside - 0.03f);
}

TEST_F (SeqModUITest, ArmedRecordingFillsTheSequenceFromAKnobDrag)
{
    auto& fx = *product->product;
    fx.armToRec = true;
    quenvar::test::TonePlayer tone (fx);
    auto* panel = dynamic_cast<QuenvarUI*> (product->editor->getPanel());
    ASSERT_NE (panel, nullptr);
    auto& knob = *panel->getSlider (QuenvarProcessor::mixIndex);
    auto& mix = *fx.params[QuenvarProcessor::mixIndex];
    mix.setValueNotifyingHost (0.2f);
    pumpFor (50);

    // A slow drag up over a second and a half: the knob records while it is held.
    MouseDriver mouse (knob);
    const auto centre = knob.getLocalBounds().getCentre();
    mouse.press (centre);
    EXPECT_TRUE (sequence->isRecording());
    EXPECT_TRUE (mix.getValueObject()->isBeingRecorded.load()) << "the knob's arc shows the recording";
    for (int i = 1; i <= 30; ++i)
    {
        mouse.drag (centre - juce::Point<int> (0, 5 * i));
        pumpFor (50);
    }
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*knob.getParentComponent(), "seq-recording-knob.png"));
    mouse.release (centre - juce::Point<int> (0, 150));
    EXPECT_FALSE (mix.getValueObject()->isBeingRecorded.load());

    // The steps followed the drag: rising from 0 by up to the drag's half travel.
    const auto steps = sequence->getSteps();
    const auto top = *std::max_element (steps.begin(), steps.end());
    EXPECT_GT (top, 0.3f);
    EXPECT_LE (top, 0.81f);
    EXPECT_TRUE (sequence->isRecording()) << "the sequence replays the movement";
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (mix.getValue() - 0.2f) < 1e-4f; })) << "the knob goes back to where the recording started";

    // The playhead: orange-red while recording, red while the user draws over it.
    EXPECT_EQ (SeqModUI::ModGraph::playheadColour (true, false), juce::Colour (0xffff4500).withAlpha (0.66f));
    EXPECT_EQ (SeqModUI::ModGraph::playheadColour (true, true), juce::Colour (0xffff0000).withAlpha (0.75f));
    EXPECT_EQ (SeqModUI::ModGraph::playheadColour (false, false), juce::Colour (0xffffa500).withAlpha (0.55f));
    auto& graph = ui->getGraph();
    MouseDriver draw (graph);
    draw.press ({ 10, 10 });
    EXPECT_TRUE (sequence->isDrawing());
    draw.release ({ 10, 10 });
    EXPECT_FALSE (sequence->isDrawing());

    // Hovering the graph while it replays: the picture of the editor.
    sequence->writeValueAt (0.0f, 0.9f);
    const auto over = juce::Point<int> (graph.getWidth() / 3, graph.getHeight() / 2);
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ((graph.getScreenPosition() + over).toFloat());
    MouseDriver (graph).move (over);
    pumpFor (400);
    EXPECT_TRUE (quenvar::uitest::saveSnapshot (*product->getContainer(), "editor-seq.png"));
    tone.stop();
}
