// The product's editor and panel hooks.
#include "dsp/QuenvarProcessor.h"
#include "editor/AP_Editor.h"
#include "ui/StyleColourIds.h"
#include "ui/StyleSheet.h"

namespace
{
/** The product's panel until its controls exist: an empty 620 × 420 area in the scheme's
    background colour, marked "miniview" so that the editor may shrink to the panel alone. */
class PlaceholderPanel : public juce::Component
{
public:
    PlaceholderPanel()
    {
        getProperties().set ("miniview", true);
        setSize (620, 420);
    }

    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleColourIds::backgroundColourId)); }
};
} // namespace

juce::Component* QuenvarProcessor::createEffectComponent()
{
    return new PlaceholderPanel();
}

juce::AudioProcessorEditor* QuenvarProcessor::createEditor()
{
    const auto seed = juce::Colours::aquamarine.withBrightness (0.1f).withSaturation (0.1f);
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        style->setSeedColour (seed);

    return new AP_Editor (createEffectComponent(), this);
}
