#include "editor/WaveGenModUI.h"

#include "engine/WaveGenMod.h"
#include "ui/WaveGeneratorGraph.h"

WaveGenModUI::WaveGenModUI (WaveGenMod* modulator)
    : ModEditorBase (modulator),
      graph (std::make_unique<WaveGeneratorGraph> (modulator->getGenerator()))
{
    addControl (modulator->freqParam, "Freq");
    addControl (modulator->ampParam, "Amp");
    addControl (modulator->skewParam, "Skew");
    addControl (modulator->phaseParam, "Phase");
    addControl (modulator->syncParam, "Sync");
    addControl (modulator->rangeParam, "Range");
    graph->yParam = &modulator->ampParam;
    modulator->updateRate();
    addAndMakeVisible (*graph);
    resized();
}

WaveGenModUI::~WaveGenModUI() = default;

void WaveGenModUI::resized()
{
    ModEditorBase::resized();
    if (graph != nullptr)
        graph->setBounds (getDisplayArea());
}
