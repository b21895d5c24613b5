#pragma once

#include <JuceHeader.h>

#include "ui/ColorShiftingComponent.h"

#include <memory>

class Goniometer;
class MV_Slider;
class StereoizerProcessor;

/** The stereo widener's own panel: a goniometer of its output over the whole panel, with one
    knob per parameter in a row over the goniometer's lower part. Message thread. */
class StereoizerUI : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit StereoizerUI (StereoizerProcessor* module);
    ~StereoizerUI() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    [[nodiscard]] Goniometer& getGoniometer() const noexcept { return *goniometer; }

    /** The slider of parameter i, null past the end. */
    [[nodiscard]] MV_Slider* getSlider (int i) const noexcept { return sliders[i]; }
    [[nodiscard]] int getNumSliders() const noexcept { return sliders.size(); }

private:
    StereoizerProcessor* processor;
    std::unique_ptr<Goniometer> goniometer;
    juce::OwnedArray<MV_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerUI)
};
