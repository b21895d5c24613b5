#include "editor/ChorusUI.h"

#include "dsp/ChorusProcessor.h"
#include "editor/AP_Editor.h"
#include "ui/StyleSheet.h"
#include "ui/WaveGeneratorGraph.h"

ChorusUI::ChorusUI (ChorusProcessor* module)
    : processor (module),
      waveGraph (module->getLfo().createWaveGraph())
{
    addAndMakeVisible (*waveGraph);
    setSize (450, 200);
}

ChorusUI::~ChorusUI() = default;

void ChorusUI::resized()
{
    waveGraph->setBounds (0, 0, getWidth(), getHeight() / 2);
}

void ChorusUI::paintOverChildren (juce::Graphics& g)
{
    const auto w = getWidth();
    g.setColour (juce::Colours::white);
    g.drawVerticalLine (w / 2, 0.0f, 40.0f);

    const auto length = processor->getDelayBufferLength();
    if (length <= 0)
        return;

    const auto read = ((int) (processor->getWritePosition() - processor->getDelaySamples() + (float) length)) % length;
    g.setColour (juce::Colours::yellowgreen);
    g.drawVerticalLine ((int) ((0.5f - (float) read / (0.5f * (float) length)) * (float) w), 0.0f, 40.0f);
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
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        style->setSeedColour (seed);

    return new AP_Editor (createEffectComponent(), this);
}
