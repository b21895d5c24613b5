#include "editor/ModGraph.h"

ModGraph::ModGraph (InternalPlugin* module, int xParamIndex, int yParamIndex)
    : XY_Graph (module, xParamIndex, yParamIndex)
{
    getCanvas().setKeepsPicture (true);
}

bool ModGraph::hasStillContent()
{
    return framed[0] == images[0] && framed[1] == images[1];
}

void ModGraph::drawGraph()
{
    if (! isReadyToDraw())
        return;

    // The frame never changes: an image that already holds it (the same pixels, kept alive here so
    // that they cannot be taken for another image's) is left as it is.
    const auto index = displayIndex ? 0 : 1;
    auto& target = images[index];
    if (framed[index] == target)
        return;
    framed[index] = target;

    target.clear (target.getBounds());
    juce::Graphics g (target);
    // In the graph's pixels, whatever the images' pixel density.
    g.addTransform (toImagePixels());
    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.drawRect (getLocalBounds().toFloat().reduced (3.0f), 1.0f);
}
