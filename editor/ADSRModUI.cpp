#include "editor/ADSRModUI.h"

#include "engine/ADSRMod.h"

ADSRModUI::ADSRModUI (ADSRMod* modulator)
    : ModEditorBase (modulator), envelope (*modulator)
{
    addControl (modulator->attackParam, "Attack");
    addControl (modulator->decayParam, "Decay");
    addControl (modulator->sustainParam, "Sustain");
    addControl (modulator->releaseParam, "Release");
    addControl (modulator->attackSlopeParam, "A slope");
    addControl (modulator->decaySlopeParam, "D slope");
    addControl (modulator->releaseSlopeParam, "R slope");
    setSize (460, 220);
}

ADSRModUI::~ADSRModUI() = default;

void ADSRModUI::paint (juce::Graphics& g)
{
    ModEditorBase::paint (g);

    auto area = getDisplayArea().toFloat();
    auto meters = area.removeFromRight (30.0f);
    g.setColour (juce::Colours::black);
    g.fillRect (area);

    // The envelope's shape: attack, decay, a sustain plateau, then release, scaled to their times.
    const auto a = envelope.attackTime.load(), d = envelope.decayTime.load(), r = envelope.releaseTime.load();
    const auto hold = (a + d + r) * 0.25f;
    const auto total = a + d + hold + r;
    const auto s = envelope.sustainLevel.load();
    const auto toX = [&] (float ms) { return area.getX() + area.getWidth() * ms / total; };
    const auto toY = [&] (float v) { return area.getBottom() - area.getHeight() * v; };

    juce::Path shape;
    shape.startNewSubPath (toX (0.0f), toY (0.0f));
    shape.lineTo (toX (a), toY (1.0f));
    shape.lineTo (toX (a + d), toY (s));
    shape.lineTo (toX (a + d + hold), toY (s));
    shape.lineTo (toX (total), toY (0.0f));
    g.setColour (mod->colour);
    g.strokePath (shape, juce::PathStrokeType (1.5f));

    g.setColour (juce::Colours::darkgrey);
    g.fillRect (meters.reduced (4.0f, 0.0f));
    g.setColour (juce::Colours::lightgreen);
    const auto input = juce::jlimit (0.0f, 1.0f, envelope.lastInputLevel.load());
    g.fillRect (meters.reduced (4.0f, 0.0f).withTop (meters.getBottom() - meters.getHeight() * input));
    g.setColour (juce::Colours::white);
    g.drawHorizontalLine ((int) (meters.getBottom() - meters.getHeight() * envelope.triggerLevel.load()), meters.getX(), meters.getRight());
    g.setColour (mod->colour);
    g.fillEllipse (meters.getCentreX() - 3.0f, meters.getBottom() - meters.getHeight() * envelope.getCurrentLevel() - 3.0f, 6.0f, 6.0f);
}

void ADSRModUI::setThresholdFrom (juce::Point<int> position)
{
    const auto meters = getDisplayArea().removeFromRight (30);
    if (meters.getHeight() > 0)
        envelope.triggerLevel = juce::jlimit (0.0f, 1.0f, (float) (meters.getBottom() - position.y) / (float) meters.getHeight());
    repaint();
}

void ADSRModUI::mouseDown (const juce::MouseEvent& e)
{
    if (getDisplayArea().removeFromRight (30).contains (e.getPosition()))
        setThresholdFrom (e.getPosition());
}

void ADSRModUI::mouseDrag (const juce::MouseEvent& e)
{
    if (getDisplayArea().removeFromRight (30).contains (e.getMouseDownPosition()))
        setThresholdFrom (e.getPosition());
}
