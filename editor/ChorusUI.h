#pragma once

#include <JuceHeader.h>

#include <memory>

class ChorusProcessor;
class WaveGeneratorGraph;

/** The chorus's panel: its LFO's waveform over a control per parameter, with an indicator of the
    delay's read position. Message thread.

    It shows the LFO graph and the read-position indicator. */
class ChorusUI : public juce::Component
{
public:
    explicit ChorusUI (ChorusProcessor* module);
    ~ChorusUI() override;

    void resized() override;
    void paintOverChildren (juce::Graphics& g) override;

    /** The LFO graph. */
    [[nodiscard]] WaveGeneratorGraph* getWaveGraph() const noexcept { return waveGraph.get(); }

private:
    ChorusProcessor* processor;
    std::unique_ptr<WaveGeneratorGraph> waveGraph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusUI)
};
