/*
 * Builds the LFO's editor: six knobs in SliderIndex order under a WaveGeneratorGraph that draws
 * the modulator's own generator and whose drags act on the frequency and amplitude parameters it
 * is given.
 */
#include "editor/WaveGenModUI.h"

#include "engine/WaveGenMod.h"
#include "ui/MV_Slider.h"
#include "ui/WaveGeneratorGraph.h"

WaveGenModUI::WaveGenModUI (WaveGenMod* modulator)
    : AutoModUI (modulator),
      graph (std::make_unique<WaveGeneratorGraph> (modulator->getGenerator()))
{
    addSlider (modulator->freqParam, {}, "Frequency\nAdjust the speed of the LFO.");
    addSlider (modulator->ampParam, {}, "Amplitude\nAdjust the depth of the modulation.");
    addSlider (modulator->skewParam, {}, "Skew\nAdjust the symmetry of the waveform.");
    addSlider (modulator->phaseParam, {}, "Phase\nAdjust the starting point of the waveform.");
    addSlider (modulator->syncParam, {}, "Sync\nLock the LFO to host tempo.");
    addSlider (modulator->rangeParam, {}, "Range\nAdjust the vertical range of the modulation.");

    graph->xParam = &modulator->freqParam;
    graph->yParam = &modulator->ampParam;
    modulator->updateRate();
    addAndMakeVisible (*graph);
}

// Defined here, where WaveGeneratorGraph is a complete type, as the unique_ptr's deleter needs.
WaveGenModUI::~WaveGenModUI() = default;

void WaveGenModUI::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    graph->setBounds (4, 0, juce::jmax (0, getWidth() - 8), juce::roundToInt (0.6f * h));

    // Four columns of b plus a half column make 4.5 b, the whole width, and the knobs hide below
    // 45 px; at w = 450, b = 100, and Sync and Range sit at x = 402, 48 wide, each half the
    // height.
    const auto b = w / 4.5f;
    const auto& sliders = getSliders();
    for (auto* slider : sliders)
        slider->setVisible (b >= 10.0f);
    if (b < 10.0f)
        return;

    const auto y0 = (float) graph->getBottom() + 4.0f;
    const auto height = h - y0;
    const auto place = [&] (int index, float x, float y, float width, float sliderHeight) {
        sliders[index]->setBounds (juce::Rectangle<float> (x, y, width, sliderHeight).toNearestInt());
    };
    place (frequencySlider, 0.0f, y0, b, height);
    place (amplitudeSlider, b, y0, b, height);
    place (skewSlider, 2.0f * b, y0, b, height);
    place (phaseSlider, 3.0f * b, y0, b, height);
    const auto x = 4.0f * b + 2.0f;
    place (syncSlider, x, y0, b / 2.0f - 2.0f, height / 2.0f);
    place (rangeSlider, x, y0 + height / 2.0f, b / 2.0f - 2.0f, height / 2.0f);
}
