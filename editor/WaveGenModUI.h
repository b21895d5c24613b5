#pragma once

#include "editor/AutoModUI.h"

class WaveGenMod;
class WaveGeneratorGraph;

/** The LFO's editor: a graph of its waveform over the upper 60 %, sharing the modulator's
    generator, on which a drag sets "Freq" horizontally and "Amp" vertically; below it knobs for
    "Freq", "Amp", "Skew" and "Phase", and "Sync" over "Range" in a narrow last column.
    Message thread. */
class WaveGenModUI : public AutoModUI
{
public:
    explicit WaveGenModUI (WaveGenMod* modulator);
    ~WaveGenModUI() override;

    void resized() override;

    /** The waveform graph. */
    [[nodiscard]] WaveGeneratorGraph& getWaveGraph() const noexcept { return *graph; }

    /** The sliders, in the order frequency, amplitude, skew, phase, sync, range. */
    enum SliderIndex
    {
        frequencySlider,
        amplitudeSlider,
        skewSlider,
        phaseSlider,
        syncSlider,
        rangeSlider
    };

private:
    std::unique_ptr<WaveGeneratorGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};
