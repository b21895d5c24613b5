#include "editor/ModGraph.h"

void ModGraph::drawGraph()
{
    if (! isReadyToDraw())
        return;

    auto& target = images[displayIndex ? 0 : 1];
    target.clear (target.getBounds());
    juce::Graphics g (target);
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.drawRect (target.getBounds().toFloat().reduced (3.0f), 1.0f);
}
