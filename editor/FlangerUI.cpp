/*
 * Builds the flanger's panel and places it in a plugin editor. The constructor makes one slider
 * per processor parameter, in parameter order, and sets up an LFO waveform graph and a goniometer
 * fed by the input strip's two scope queues. Each pad's axes are bound to the parameters their
 * edge sliders show. resized picks sliders by the processor's index constants, so it depends on
 * that order. createEditor seeds the shared style's colour, then wraps a new panel in an
 * AP_Editor.
 */
#include "editor/FlangerUI.h"

#include "dsp/FlangerProcessor.h"
#include "editor/AP_Editor.h"
#include "engine/MySharedData.h"
#include "ui/MV_Slider.h"
#include "ui/StyleSheet.h"

FlangerUI::FlangerUI (FlangerProcessor* module)
    : processor (module),
      waveGraph (module->getLfoGenerator()),
      goniometer (module->getInputStrip().getScopeQueue (0), module->getInputStrip().getScopeQueue (1))
{
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        // Slider i is made for params[i]; resized looks sliders up by parameter index, so this
        // order must not change.
        auto* slider = sliders.add (new MV_Slider (processor->params[i]));
        addAndMakeVisible (slider);
        slider->updateLabel();
    }

    addAndMakeVisible (waveGraph);
    // The graph works as a pad: horizontal drags set the frequency and vertical drags set the
    // depth.
    waveGraph.xParam = processor->params[FlangerProcessor::freqIndex];
    waveGraph.yParam = processor->params[FlangerProcessor::depthIndex];
    addAndMakeVisible (goniometer);
    goniometer.xParam = processor->params[FlangerProcessor::feedbackIndex];
    goniometer.yParam = processor->params[FlangerProcessor::spreadIndex];

    setWantsKeyboardFocus (false);
    setSize (500, 200);
    setTooltip ("Flanger\nA flanger creates a subtle audio doubling effect. We use stereo spreading and feedback to heighten the effect.");
}

FlangerUI::~FlangerUI() = default;

void FlangerUI::resized()
{
    const auto w = getWidth(), h = getHeight();
    // OwnedArray's operator[] returns null for an index out of range, so each placement below is
    // guarded rather than assumed.
    auto slider = [this] (int index) { return sliders[index]; };

    // The graph takes the left half less 20 px and 55% of the height; at 500×200 it is 230×110 at
    // x = 15.
    waveGraph.setBounds (15, 0, w / 2 - 20, (int) ((float) h * 0.55f));
    const auto graph = waveGraph.getBounds();
    if (auto* s = slider (FlangerProcessor::freqIndex))
        s->setBounds (15, graph.getBottom(), graph.getWidth(), 15);
    if (auto* s = slider (FlangerProcessor::depthIndex))
        s->setBounds (graph.getX() - 15, 0, 15, graph.getHeight());

    // Four square knobs in a row under the graph.
    const auto c = graph.getBottom() + 15 + 4;
    // Knobs are square, sized by the smaller of a quarter of the graph's width and the height left
    // below. At 500×200: c = 129, so min(57.5, 71) gives 57 px knobs.
    const auto size = juce::jmin ((float) graph.getWidth() / 4.0f, (float) (h - c));
    const int knobs[] = { FlangerProcessor::mixIndex, FlangerProcessor::warpIndex, FlangerProcessor::toneIndex,
                          FlangerProcessor::toneDepthIndex };
    for (int k = 0; k < 4; ++k)
        if (auto* s = slider (knobs[k]))
            s->setBounds ((int) (15.0f + (float) k * size), c, (int) size, (int) size);

    // The goniometer starts 25 px right of the graph; at 500×200 it is 230 wide at x = 270 and
    // leaves 15 px below for the feedback bar.
    const auto e = graph.getRight() + 25;
    goniometer.setBounds (e, 0, w - e, h - 15);
    if (auto* s = slider (FlangerProcessor::spreadIndex))
        s->setBounds (goniometer.getX() - 15, 0, 15, h - 15);
    if (auto* s = slider (FlangerProcessor::feedbackIndex))
        s->setBounds (e, goniometer.getBottom(), goniometer.getWidth(), 15);
}

// The flanger's editor and panel hooks live with its panel.
juce::Component* FlangerProcessor::createEffectComponent()
{
    return new FlangerUI (this);
}

juce::AudioProcessorEditor* FlangerProcessor::createEditor()
{
    // The seed is the blend darkened to brightness 0.1, so the style derives its colours from a
    // very dark hue.
    const auto seed = juce::Colour (0xFFFF0000).interpolatedWith (juce::Colour (0xFFEE82EE), 0.8f).withBrightness (0.1f);
    // The seed is set only when the shared data hands back a style sheet; otherwise the editor
    // keeps the style's current colours.
    if (auto* style = getSharedDataRef().initialiseInterface())
        style->setSeedColour (seed);

    auto* panel = createEffectComponent();
    // The panel's own 500×200 size is replaced here before AP_Editor wraps it.
    panel->setSize (600, 300);
    return new AP_Editor (panel, this);
}
