/*
 * Builds the step sequence's editor: eight knobs under a graph that draws the sequence and turns
 * mouse strokes into writes. The graph reads the sequence through getValueAt, writes through
 * writeValueAt and wraps each stroke in setDrawing; a stroke opens on press, is extended only by
 * drags and closes on release or when the graph goes. Repaints come from frameDue, which compares
 * a sampled Look with the previous one and, when only the playhead moved, repaints just its old
 * and new pixels. A watcher on every press in the editor clears the record flag.
 */
#include "editor/SeqModUI.h"

#include "engine/SeqMod.h"
#include "ui/MV_Slider.h"
#include "ui/PanelShading.h"
#include "ui/StyleColourIds.h"
#include "ui/WaveformComboBox.h"

#include <cmath>

namespace
{
/** A stroke never writes at 1: that is the start of the next cycle, the first step. Positions
    stay inside the last step. */
constexpr float lastDrawablePosition = 0.9999f;

/** Longest move (of the graph's width) written as one: the sequence fills the steps between two
    writes the short way round the table, so a longer jump is written in pieces. */
constexpr float longestStrokePiece = 0.25f;
} // namespace

SeqModUI::SeqModUI (SeqMod* modulator)
    : AutoModUI (modulator), sequence (*modulator), graph (*modulator), pressWatcher (*modulator)
{
    // Added in SliderIndex order, so getSliders() is indexed by that enum; any change to these
    // calls must follow it.
    addSlider (modulator->stepsParam, {}, "Divisions: Adjust the number of steps per beat.");
    addSlider (modulator->shapeParam, {}, "Slope Shape: Choose the curve shape between steps.");
    addSlider (modulator->amtParam, {}, "Slope Amount: Adjust the intensity of the slope curves.");
    addSlider (modulator->destParam, {}, "Slope Anchor: Adjust the timing of the slope inflection point.");
    addSlider (modulator->lengthParam, {}, "Sequence Length: Adjust the number of bars or beats.");
    addSlider (modulator->skewParam, {}, "Shape Control: Modulate the step sequence shape.");
    addSlider (modulator->syncParam, {}, "Sync: Lock the sequence to host tempo.");
    addSlider (modulator->rangeParam, {}, "Range: Adjust the vertical range of the sequence.");

    addAndMakeVisible (graph);

    clearButton.setTooltip ("Clear Automation: Reset all sequence steps to zero.");
    // Repainted at once rather than waiting for the next frame's comparison of the curve.
    clearButton.onClick = [this] {
        sequence.fillSteps (0.0f);
        graph.repaint();
    };
    addAndMakeVisible (clearButton);

    // The nested flag lets the watcher hear presses on the graph, the knobs and the button too,
    // not only on the editor's background.
    addMouseListener (&pressWatcher, true);
}

SeqModUI::~SeqModUI()
{
    // The editor holds a raw pointer to the watcher, so it is removed here before the member goes.
    removeMouseListener (&pressWatcher);
}

void SeqModUI::PressWatcher::mouseDown (const juce::MouseEvent&)
{
    sequence.setRecordFlag (false);
}

void SeqModUI::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    graph.setBounds (4, 0, juce::jmax (0, getWidth() - 8), juce::roundToInt (0.6f * h));

    // The button the sequence is cleared with sits in the graph's top right corner.
    const auto buttonSize = juce::jmin (16, graph.getHeight() - 4, graph.getWidth() / 4);
    // Sized min(16, graph height − 4, graph width / 4): a 200 × 60 graph gives 16, a 40-wide one
    // gives 10, and below 8 the button is hidden.
    clearButton.setBounds (graph.getRight() - buttonSize - 3, 3, buttonSize, buttonSize);
    clearButton.setVisible (buttonSize >= 8);

    const auto& sliders = getSliders();
    // Knobs show only when the editor is at least 35 px wide; below that they are hidden and keep
    // their old bounds.
    const auto placed = w / 3.5f >= 10.0f;
    for (auto* slider : sliders)
        slider->setVisible (placed);
    if (! placed)
        return;

    for (auto index : { lengthSlider, slopeAnchorSlider, slopeShapeSlider })
        sliders[index]->labelOnly = true;

    const auto y0 = (float) graph.getBottom() + 4.0f;
    const auto height = h - y0;
    // Six columns of c plus a half column for Sync over Range make 6.5 c, the whole width: at w =
    // 260, c = 40, the columns start at 0, 40 … 200 and Sync and Range sit at 240, 20 wide, each
    // half the height.
    const auto c = w / 6.5f;
    const auto place = [&] (int index, float x, float y, float width, float sliderHeight) {
        sliders[index]->setBounds (juce::Rectangle<float> (x, y, width, sliderHeight).toNearestInt());
    };
    const SliderIndex columns[] = { lengthSlider, divisionsSlider, slopeAnchorSlider, slopeAmountSlider, slopeShapeSlider, shapeControlSlider };
    for (int i = 0; i < 6; ++i)
        place (columns[i], (float) i * c, y0, c, height);
    place (syncSlider, 6.0f * c, y0, c / 2.0f, height / 2.0f);
    place (rangeSlider, 6.0f * c, y0 + height / 2.0f, c / 2.0f, height / 2.0f);
}

//==================================================================================================
SeqModUI::ModGraph::ModGraph (SeqMod& modulator)
    : sequence (modulator)
{
}

SeqModUI::ModGraph::~ModGraph()
{
    if (strokeOpen)
        sequence.setDrawing (false);
}

juce::Colour SeqModUI::ModGraph::playheadColour (bool recording, bool drawing)
{
    if (! recording)
        return juce::Colour (0xffffa500).withAlpha (0.55f);
    return drawing ? juce::Colour (0xffff0000).withAlpha (0.75f) : juce::Colour (0xffff4500).withAlpha (0.66f);
}

void SeqModUI::ModGraph::paint (juce::Graphics& g)
{
    updateColours();
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (w < 1.0f || h < 1.0f)
        return;

    // The sequence, over a span that is always -1..1 (the two single-point sub-paths).
    juce::Path path;
    path.startNewSubPath (0.0f, -sequence.getValueAt (0.0f));
    for (int i = 2; (float) i < w; i += 2)
        path.lineTo ((float) i, -sequence.getValueAt ((float) i / w));
    // These fix the path's vertical bounds at −1..1 for any curve within that range, so
    // scale-to-fit maps 1 and −1 to the margins instead of stretching a flat curve; the margins
    // are those playheadNow uses.
    path.startNewSubPath (0.0f, 1.0f);
    path.startNewSubPath (0.0f, -1.0f);
    path.applyTransform (path.getTransformToScaleToFit (4.0f, 8.0f, w - 8.0f, h - 16.0f, false));
    drawWaveformPath (g, *this, path, h);

    if (const auto [dot, colour] = playheadNow(); ! dot.isEmpty())
    {
        // Every paint adds the dot's area, so frameDue can repaint every place the dot was drawn
        // since the last frame's ask.
        paintedPlayhead = paintedPlayhead.getUnion (playheadArea (dot));
        g.setColour (colour);
        g.fillEllipse (dot);
        g.setColour (colour.withAlpha (1.0f));
        g.drawEllipse (dot, 1.0f);
    }

    if (isMouseOver())
    {
        // Column t spans w/n from t/n·w and rises to the value at its start over the full height;
        // with n = 4 and w = 200, a mouse at x = 120 brightens t = 2.
        const auto n = sequence.stepsParam.getPlainValue();
        const auto mouseX = (float) getMouseXYRelative().x;
        for (int t = 0; (float) t < n; ++t)
        {
            const auto left = (float) t / n * w;
            const auto top = (0.5f - 0.5f * sequence.getValueAt ((float) t / n)) * h;
            const auto under = mouseX >= left && mouseX < left + w / n;
            g.setColour (juce::Colours::white.withAlpha (under ? 0.3f : 0.15f));
            g.fillRect (left, top, w / n, h - top);
        }
    }

    drawLightShading (g, *this);
}

std::pair<juce::Rectangle<float>, juce::Colour> SeqModUI::ModGraph::playheadNow() const
{
    if (! sequence.enabled.load() || sequence.getType() == ModType::blank)
        return {};
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto p = sequence.getCurrentPhase();
    const auto v = sequence.getValueAt (p);
    // Moved 2 px back from the mapped point so the 4 × 4 dot is centred on it.
    const auto x = (w - 8.0f) * p + 4.0f - 2.0f;
    const auto y = (0.5f - 0.5f * v) * (h - 16.0f) + 8.0f - 2.0f;
    return { { x, y, 4.0f, 4.0f }, playheadColour (sequence.isRecording(), sequence.isDrawing()) };
}

SeqModUI::ModGraph::Look SeqModUI::ModGraph::currentLook()
{
    updateColours();
    Look look;
    const auto w = (float) getWidth();
    // The same columns paint samples, so any change in a drawn point of the curve counts as a
    // change of look.
    look.curve.push_back (sequence.getValueAt (0.0f));
    for (int i = 2; (float) i < w; i += 2)
        look.curve.push_back (sequence.getValueAt ((float) i / w));
    look.steps = sequence.stepsParam.getPlainValue();
    if (isMouseOver() && look.steps > 0.0f && w > 0.0f)
        look.stepUnderMouse = (int) std::floor ((float) getMouseXYRelative().x / (w / look.steps));
    look.deep = findColour (StyleColourIds::deepColourId).getARGB();
    look.outline = findColour (StyleColourIds::outlineColourId).getARGB();
    look.screen = getScreenBounds();
    if (const auto [dot, colour] = playheadNow(); ! dot.isEmpty())
    {
        look.playhead = playheadArea (dot);
        look.playheadColour = colour.getARGB();
    }
    return look;
}

juce::Rectangle<int> SeqModUI::ModGraph::playheadArea (juce::Rectangle<float> dot)
{
    // With its outline, and a pixel more that its edges tint.
    return dot.expanded (0.5f).getSmallestIntegerContainer().expanded (1);
}

void SeqModUI::ModGraph::frameDue()
{
    // Only the playhead moves from frame to frame while the sequence plays: where the paints drew
    // it and where it is now are drawn again, not the whole graph with its wave and shading.
    auto look = currentLook();
    // The screen position counts because the wave and the shading are drawn for it.
    const auto onlyPlayheadMoved = look.curve == shown.curve && look.steps == shown.steps && look.stepUnderMouse == shown.stepUnderMouse
                                   && look.deep == shown.deep && look.outline == shown.outline && look.screen == shown.screen;
    if (! onlyPlayheadMoved)
    {
        repaint();
        paintedPlayhead = {};
    }
    else if (look.playhead != paintedPlayhead || look.playheadColour != shown.playheadColour)
    {
        // Both every place the dot was painted since the last frame and its new place, so no stale
        // dot stays behind.
        repaint (paintedPlayhead);
        repaint (look.playhead);
        paintedPlayhead = {};
    }
    shown = std::move (look);
}

void SeqModUI::ModGraph::drawAt (juce::Point<float> position)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    // y maps top to 1 and bottom to −1: h = 100 and y = 25 give 0.75 · 2 − 1 = 0.5.
    const auto x = juce::jlimit (0.0f, lastDrawablePosition, position.x / w);
    const auto v = juce::jlimit (0.0f, 1.0f, 1.0f - position.y / h) * 2.0f - 1.0f;

    // A long jump of the mouse is written in pieces along the way, so the steps filled between
    // writes are those the stroke passed over.
    if (lastWrite.x >= 0.0f)
    {
        // From x 0.1 to 0.7, ceil(0.6 / 0.25) = 3 pieces: writes at 0.3 and 0.5 on the straight
        // line, then the final one at 0.7, no gap above longestStrokePiece. A stroke's first write
        // (lastWrite.x < 0) skips this.
        const auto pieces = (int) std::ceil (std::abs (x - lastWrite.x) / longestStrokePiece);
        for (int i = 1; i < pieces; ++i)
        {
            const auto t = (float) i / (float) pieces;
            sequence.writeValueAt (lastWrite.x + (x - lastWrite.x) * t, lastWrite.y + (v - lastWrite.y) * t);
        }
    }
    sequence.writeValueAt (x, v);
    lastWrite = { x, v };
    repaint();
}

void SeqModUI::ModGraph::mouseDown (const juce::MouseEvent& e)
{
    // A stroke starts afresh: nothing is filled from a write before it (a recording's, or a
    // stroke that never ended).
    sequence.setDrawing (false);
    // Together with the negative lastWrite.x, this lets the stroke start without filling from any
    // earlier write.
    sequence.setDrawing (true);
    strokeOpen = true;
    lastWrite = { -1.0f, 0.0f };
    drawAt (e.position);
}

void SeqModUI::ModGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! strokeOpen)
        return;
    // Set again on every drag, so each write of the stroke happens while drawing.
    sequence.setDrawing (true);
    drawAt (e.position);
}

void SeqModUI::ModGraph::mouseUp (const juce::MouseEvent&)
{
    // Closing the stroke makes later drags without a new press write nothing.
    sequence.setDrawing (false);
    strokeOpen = false;
}
