/*
 * Builds the chorus panel: a slider for each processor parameter under the LFO's wave graph, with
 * an overlay marking where the delay line reads. It also defines the processor's hooks that create
 * this panel and wrap it in the plugin editor.
 */
#include "editor/ChorusUI.h"

#include "dsp/ChorusProcessor.h"
#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/StyleSheet.h"
#include "ui/WaveGeneratorGraph.h"

ChorusUI::ChorusUI (ChorusProcessor* module)
    : processor (module),
      waveGraph (module->getLfo().createWaveGraph())
{
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        auto* slider = sliders.add (new MV_Slider (processor->params[i]));
        slider->style = 7;
        addAndMakeVisible (slider);
    }
    addAndMakeVisible (*waveGraph);
    setSize (450, 200);
}

ChorusUI::~ChorusUI() = default;

void ChorusUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    waveGraph->setBounds (0, 0, w, h / 2);
    const auto q = w / 4;
    // Only the first four sliders get bounds; any others stay at zero size.
    for (int k = 0; k < 4 && k < sliders.size(); ++k)
        sliders[k]->setBounds (k * q, h / 2 + 4, q, h / 2 - 8);
}

int ChorusUI::readLineX (int width, int length, float writePosition, float delaySamples) noexcept
{
    // Before the first preparation the line has no samples: there is no read position yet.
    if (length <= 0)
        return std::numeric_limits<int>::min();

    // Adding the length keeps the index non-negative when the delay exceeds the write position:
    // write 200, delay 150 and length 1000 give read 50 and x = 0.4 w.
    const auto read = ((int) (writePosition - delaySamples + (float) length)) % length;
    return (int) ((0.5f - (float) read / (0.5f * (float) length)) * (float) width);
}

void ChorusUI::paintOverChildren (juce::Graphics& g)
{
    const auto w = getWidth();
    g.setColour (juce::Colours::white);
    g.drawVerticalLine (w / 2, 0.0f, 40.0f);

    const auto x = readLineX (w, processor->getDelayBufferLength(), processor->getWritePosition(), processor->getDelaySamples());
    if (x == std::numeric_limits<int>::min())
        return;

    g.setColour (juce::Colours::yellowgreen);
    g.drawVerticalLine (x, 0.0f, 40.0f);
}

// The chorus's editor and panel hooks live with its panel.
juce::Component* ChorusProcessor::createEffectComponent()
{
    return new ChorusUI (this);
}

juce::AudioProcessorEditor* ChorusProcessor::createEditor()
{
    // Violet, 80 % of the way towards yellow, darkened.
    const auto seed = juce::Colours::violet.interpolatedWith (juce::Colours::yellow, 0.8f).withBrightness (0.1f);
    // The seed colour is set before the editor is built, and only when the shared data yields a
    // style sheet.
    if (auto* style = getSharedDataRef().initialiseInterface())
        style->setSeedColour (seed);

    return new AP_Editor (createEffectComponent(), this);
}
