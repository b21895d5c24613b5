#include "editor/EnvFollModUI.h"

#include "engine/EnvFollMod.h"

EnvFollModUI::EnvFollModUI (EnvFollMod* modulator)
    : ModEditorBase (modulator), follower (*modulator)
{
    addControl (modulator->attackParam, "A");
    addControl (modulator->releaseParam, "R");
    addControl (modulator->attackSlopeParam, "slope");
    addControl (modulator->releaseSlopeParam, "slope");
    addControl (modulator->syncParam, "Sync");
    addControl (modulator->holdParam, "hold");

    window.setRange (-100.0, 0.0, 0.1);
    window.setMinAndMaxValues (follower.envRangeMin.load(), follower.envRangeMax.load(), juce::dontSendNotification);
    window.onValueChange = [this] {
        follower.envRangeMin = (float) window.getMinValue();
        follower.envRangeMax = (float) window.getMaxValue();
    };
    addAndMakeVisible (window);
    resized();
}

EnvFollModUI::~EnvFollModUI() = default;

void EnvFollModUI::resized()
{
    ModEditorBase::resized();
    window.setBounds (getDisplayArea().removeFromTop (24));
}

void EnvFollModUI::refresh()
{
    level = mod->getDisplayValues().followerOutput.load();
}

void EnvFollModUI::paint (juce::Graphics& g)
{
    ModEditorBase::paint (g);
    auto meter = getDisplayArea().withTrimmedTop (30).removeFromTop (10);
    g.setColour (juce::Colours::darkgrey);
    g.fillRect (meter);
    g.setColour (mod->colour);
    g.fillRect (meter.withWidth ((int) ((float) meter.getWidth() * juce::jlimit (0.0f, 1.0f, level))));
}
