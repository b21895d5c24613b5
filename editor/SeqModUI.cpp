#include "editor/SeqModUI.h"

#include "engine/SeqMod.h"

SeqModUI::SeqModUI (SeqMod* modulator)
    : ModEditorBase (modulator), sequence (*modulator)
{
    addControl (modulator->stepsParam, "Steps");
    addControl (modulator->shapeParam, "Shape");
    addControl (modulator->skewParam, "Skew");
    addControl (modulator->destParam, "Dest");
    addControl (modulator->amtParam, "Amt");
    addControl (modulator->lengthParam, "Length");
    addControl (modulator->syncParam, "Sync");
    setSize (460, 240);
}

SeqModUI::~SeqModUI() = default;

void SeqModUI::paint (juce::Graphics& g)
{
    ModEditorBase::paint (g);

    const auto area = getDisplayArea().toFloat();
    g.setColour (juce::Colours::black);
    g.fillRect (area);
    g.setColour (juce::Colours::darkgrey);
    g.drawHorizontalLine ((int) area.getCentreY(), area.getX(), area.getRight());

    juce::Path path;
    const auto width = juce::jmax (1, (int) area.getWidth());
    for (int x = 0; x < width; ++x)
    {
        const auto v = sequence.getValueAt ((float) x / (float) width);
        const auto y = area.getCentreY() - v * area.getHeight() * 0.5f;
        if (x == 0)
            path.startNewSubPath (area.getX(), y);
        else
            path.lineTo (area.getX() + (float) x, y);
    }
    g.setColour (mod->colour);
    g.strokePath (path, juce::PathStrokeType (1.5f));

    g.setColour (juce::Colours::white);
    g.drawVerticalLine ((int) (area.getX() + sequence.getCurrentPhase() * area.getWidth()), area.getY(), area.getBottom());

    if (sequence.getRecordFlag())
    {
        g.setColour (juce::Colours::red);
        g.fillEllipse (area.getRight() - 12.0f, area.getY() + 4.0f, 8.0f, 8.0f);
    }
}

void SeqModUI::drawAt (juce::Point<int> position)
{
    const auto area = getDisplayArea().toFloat();
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    const auto x = juce::jlimit (0.0f, 0.9999f, ((float) position.x - area.getX()) / area.getWidth());
    const auto v = juce::jlimit (-1.0f, 1.0f, (area.getCentreY() - (float) position.y) / (area.getHeight() * 0.5f));
    sequence.writeValueAt (x, v);
    repaint();
}

void SeqModUI::mouseDown (const juce::MouseEvent& e)
{
    if (! getDisplayArea().contains (e.getPosition()))
        return;
    sequence.setRecordFlag (false);
    sequence.setDrawing (true);
    drawAt (e.getPosition());
}

void SeqModUI::mouseDrag (const juce::MouseEvent& e)
{
    drawAt (e.getPosition());
}

void SeqModUI::mouseUp (const juce::MouseEvent&)
{
    sequence.setDrawing (false);
}
