#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"

class InternalPlugin;

/** Base of the product's pads and scopes: draws its content through drawGraph and, when bound to
    two parameters of an effect module, works as an XY pad whose horizontal and vertical positions
    set them. Message thread.

    It holds the parameter binding and the drawing hook. */
class XY_Graph : public juce::Component
{
public:
    /** Binds xParam and yParam to the module's parameters at the two indices when the module
        exists and neither index is -1 (null for an index past the end of its list). */
    XY_Graph (InternalPlugin* module, int xParamIndex, int yParamIndex);
    ~XY_Graph() override;

    /** Draws the content; called when the graph repaints. */
    virtual void drawGraph() {}

    void paint (juce::Graphics& g) override;

    /** The bound parameters (an owner may bind others later by assigning them). */
    juce::WeakReference<MidiParam> xParam, yParam;

protected:
    juce::WeakReference<InternalPlugin> owner;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XY_Graph)
};
