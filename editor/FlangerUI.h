#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/Goniometer.h"
#include "ui/WaveGeneratorGraph.h"

class FlangerProcessor;
class MV_Slider;

/** The flanger's own panel: its LFO's waveform (a pad for "Freq" across and "Depth" up, with
    those two as bars along it), four knobs ("Mix", "Warp", "Tear", "Tone") under it, and a
    goniometer of its input that is also a pad for "Feedback" across and "Spread" up, with those
    two as bars along it. Message thread. */
class FlangerUI : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::SettableTooltipClient
{
public:
    explicit FlangerUI (FlangerProcessor* module);
    ~FlangerUI() override;

    void resized() override;
    void buttonClicked (juce::Button*) override {}

    /** The LFO graph and the goniometer. */
    [[nodiscard]] WaveGeneratorGraph& getWaveGraph() noexcept { return waveGraph; }
    [[nodiscard]] Goniometer& getGoniometer() noexcept { return goniometer; }

    /** The slider of parameter i, null past the end. */
    [[nodiscard]] MV_Slider* getSlider (int i) const noexcept { return sliders[i]; }
    [[nodiscard]] int getNumSliders() const noexcept { return sliders.size(); }

private:
    FlangerProcessor* processor;
    WaveGeneratorGraph waveGraph;
    Goniometer goniometer;
    juce::OwnedArray<MV_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerUI)
};
