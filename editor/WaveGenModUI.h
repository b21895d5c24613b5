#pragma once

#include "editor/ModEditorBase.h"

class WaveGenMod;
class WaveGeneratorGraph;

/** The LFO's editor: "Freq", "Amp", "Skew", "Phase", "Sync" and "Range", over a graph of its
    waveform that shares the modulator's generator. Message thread. */
class WaveGenModUI : public ModEditorBase
{
public:
    explicit WaveGenModUI (WaveGenMod* modulator);
    ~WaveGenModUI() override;

    void resized() override;

    /** The waveform graph. */
    [[nodiscard]] WaveGeneratorGraph* getWaveGraph() const noexcept { return graph.get(); }

private:
    std::unique_ptr<WaveGeneratorGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};
