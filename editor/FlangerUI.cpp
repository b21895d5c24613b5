#include "editor/FlangerUI.h"

#include "dsp/FlangerProcessor.h"
#include "editor/AP_Editor.h"
#include "ui/StyleSheet.h"

FlangerUI::FlangerUI (FlangerProcessor* module)
    : processor (module),
      waveGraph (module->getLfoGenerator())
{
    waveGraph.xParam = processor->params[FlangerProcessor::freqIndex];
    waveGraph.yParam = processor->params[FlangerProcessor::depthIndex];
    addAndMakeVisible (waveGraph);
    setWantsKeyboardFocus (false);
    setTooltip ("Flanger\nA flanger creates a subtle audio doubling effect. We use stereo spreading and feedback to heighten the effect.");
    setSize (500, 200);
}

FlangerUI::~FlangerUI() = default;

void FlangerUI::resized()
{
    waveGraph.setBounds (15, 0, getWidth() / 2 - 20, (int) (getHeight() * 0.55));
}

// The flanger's editor and panel hooks live with its panel.
juce::Component* FlangerProcessor::createEffectComponent()
{
    return new FlangerUI (this);
}

juce::AudioProcessorEditor* FlangerProcessor::createEditor()
{
    const auto seed = juce::Colour (0xFFFF0000).interpolatedWith (juce::Colour (0xFFEE82EE), 0.8f).withBrightness (0.1f);
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        style->setSeedColour (seed);

    auto* panel = createEffectComponent();
    panel->setSize (600, 300);
    return new AP_Editor (panel, this);
}
