/*
 * Builds the stereo widener's panel: one MV_Slider per processor parameter, laid out in a row over
 * a goniometer that reads the processor's scope queues 0 and 1 and fills the panel behind them.
 */
#include "editor/StereoizerUI.h"

#include "dsp/StereoizerProcessor.h"
#include "ui/Goniometer.h"
#include "ui/MV_Slider.h"

StereoizerUI::StereoizerUI (StereoizerProcessor* module)
    : processor (module)
{
    for (int i = 0; i < processor->getNumParams(); ++i)
        addAndMakeVisible (sliders.add (new MV_Slider (processor->params[i])));

    goniometer = std::make_unique<Goniometer> (processor->getScopeQueue (0), processor->getScopeQueue (1));
    addAndMakeVisible (*goniometer);
    setSize (400, 300);
}

StereoizerUI::~StereoizerUI()
{
    // The sliders go first, while the goniometer they sit over still exists.
    sliders.clear();
}

void StereoizerUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    goniometer->setBounds (4, 4, w - 8, h - 8);
    // Sent to the back so the knobs stay above it.
    goniometer->toBack();

    const auto n = sliders.size();
    if (n == 0)
        return;

    // For example, 420 × 320 with 4 knobs gives slots of 100, a = 300, top 164 and height 142;
    // knob k sits at x = 14 + 100k, 92 wide.
    const auto m = juce::jmax (0, w - 20) / n;
    const auto a = juce::jmax (0, h - 20);
    const auto top = juce::jmin (a, 150) + 14;
    const auto height = juce::jmax (0, a - juce::jmin (a, 150) - 8);
    for (int k = 0; k < n; ++k)
        sliders[k]->setBounds (10 + k * m + 4, top, juce::jmax (0, m - 8), height);
}

// The widener's panel hook lives with its panel.
juce::Component* StereoizerProcessor::createEffectComponent()
{
    return new StereoizerUI (this);
}
