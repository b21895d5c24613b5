#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"

#include <memory>

class ChorusProcessor;
class MV_Slider;
class WaveGeneratorGraph;

/** The chorus's own panel: its LFO's waveform over four knobs ("Mix", "Freq", "Delay",
    "Depth"), with a line marking where the delay currently reads. The "Stereo" switch has a
    slider but no place. Message thread. */
class ChorusUI : public ColorShiftingComponent,
                 public juce::Button::Listener,
                 public juce::Timer
{
public:
    explicit ChorusUI (ChorusProcessor* module);
    ~ChorusUI() override;

    void resized() override;

    /** A white line at the middle and, once the delay line exists, a yellow-green line at
        x = (0.5 − R / (0.5 L)) × w for the read position R in a line of L samples (left of the
        panel when R is beyond a quarter of the line). */
    void paintOverChildren (juce::Graphics& g) override;

    void buttonClicked (juce::Button*) override {}

    /** Repaints the panel (the timer is never started). */
    void timerCallback() override { repaint(); }

    /** The LFO graph. */
    [[nodiscard]] WaveGeneratorGraph* getWaveGraph() const noexcept { return waveGraph.get(); }

    /** The slider of parameter i, null past the end. */
    [[nodiscard]] MV_Slider* getSlider (int i) const noexcept { return sliders[i]; }
    [[nodiscard]] int getNumSliders() const noexcept { return sliders.size(); }

    /** The x of the read-position line for a line of `length` samples (no line for 0). */
    [[nodiscard]] static int readLineX (int width, int length, float writePosition, float delaySamples) noexcept;

private:
    ChorusProcessor* processor;
    std::unique_ptr<WaveGeneratorGraph> waveGraph;
    juce::OwnedArray<MV_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusUI)
};
