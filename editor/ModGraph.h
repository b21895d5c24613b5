#pragma once

#include <JuceHeader.h>

#include "ui/XY_Graph.h"

/** The product panel's pad: an XY graph whose own picture is only a faint frame, so the circle
    scope behind it shows through; its ball and dragging are the XY graph's. Message thread. */
class ModGraph : public XY_Graph
{
public:
    /** An XY graph whose canvas keeps its picture: the scope behind repaints often, and the
        canvas draws itself again only where its ball or frame changes. */
    ModGraph (InternalPlugin* module, int xParamIndex, int yParamIndex);

    /** Clears the next image and draws a rectangle inset by 3 pixels, 1 pixel wide (graph
        pixels), in white at half alpha. */
    void drawGraph() override;

    /** True once both images hold the frame. */
    [[nodiscard]] bool hasStillContent() override;

private:
    /** The images that hold the frame as drawn (images are replaced, never redrawn in place, when
        the graph resizes or freezes). */
    juce::Image framed[2];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModGraph)
};
