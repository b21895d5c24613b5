#pragma once

#include <JuceHeader.h>

#include "ui/WaveGeneratorGraph.h"

class FlangerProcessor;

/** The flanger's panel: its LFO's waveform (x axis "Freq", y axis "Depth") and a control per
    parameter. Message thread.

    It shows the LFO graph. */
class FlangerUI : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    explicit FlangerUI (FlangerProcessor* module);
    ~FlangerUI() override;

    void resized() override;

    /** The LFO graph. */
    [[nodiscard]] WaveGeneratorGraph& getWaveGraph() noexcept { return waveGraph; }

private:
    FlangerProcessor* processor;
    WaveGeneratorGraph waveGraph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerUI)
};
