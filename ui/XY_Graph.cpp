#include "ui/XY_Graph.h"

#include "engine/InternalPlugin.h"

XY_Graph::XY_Graph (InternalPlugin* module, int xParamIndex, int yParamIndex)
    : owner (module)
{
    if (module != nullptr && xParamIndex != -1 && yParamIndex != -1)
    {
        xParam = xParamIndex >= 0 && xParamIndex < module->getNumParams() ? module->params[xParamIndex] : nullptr;
        yParam = yParamIndex >= 0 && yParamIndex < module->getNumParams() ? module->params[yParamIndex] : nullptr;
    }
}

XY_Graph::~XY_Graph() = default;

void XY_Graph::paint (juce::Graphics&)
{
    drawGraph();
}
