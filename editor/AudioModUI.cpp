#include "editor/AudioModUI.h"

#include "engine/AudioMod.h"

AudioModUI::AudioModUI (AudioMod* modulator)
    : ModEditorBase (modulator), follower (*modulator)
{
    addControl (modulator->depthParam, "Depth");
    addControl (modulator->rangeParam, "Range");
    addControl (modulator->logModeParam, "Log Mode");
    addControl (modulator->skewParam, "Skew");
    addControl (modulator->speedParam, "Time");
    addControl (modulator->shapeParam, "Shape");
    addControl (modulator->stepParam, "Step");

    const auto sources = follower.getSources();
    for (int i = 0; i < sources.size(); ++i)
        sourceBox.addItem (sources.getReference (i).displayName, i + 1);
    sourceBox.setSelectedItemIndex (follower.getSourceIndex(), juce::dontSendNotification);
    sourceBox.onChange = [this] { follower.setSourceIndex (juce::jmax (0, sourceBox.getSelectedItemIndex())); };
    addAndMakeVisible (sourceBox);

    setSize (460, 200);
}

AudioModUI::~AudioModUI() = default;

void AudioModUI::resized()
{
    ModEditorBase::resized();
    sourceBox.setBounds (getDisplayArea().removeFromTop (24).removeFromLeft (160));
}

void AudioModUI::paint (juce::Graphics& g)
{
    ModEditorBase::paint (g);
    auto area = getDisplayArea().withTrimmedTop (30);
    const auto meter = [&g] (juce::Rectangle<int> r, float from, float to, juce::Colour c) {
        g.setColour (juce::Colours::darkgrey);
        g.fillRect (r);
        g.setColour (c);
        const auto x0 = (float) r.getX() + (float) r.getWidth() * juce::jlimit (0.0f, 1.0f, from);
        const auto x1 = (float) r.getX() + (float) r.getWidth() * juce::jlimit (0.0f, 1.0f, to);
        g.fillRect (juce::Rectangle<float> (x0, (float) r.getY(), juce::jmax (1.0f, x1 - x0), (float) r.getHeight()));
    };
    meter (area.removeFromTop (10), 0.0f, follower.peak.load(), juce::Colours::lightgreen);
    area.removeFromTop (6);
    meter (area.removeFromTop (10), 0.5f + 0.5f * follower.displayMin.load(), 0.5f + 0.5f * follower.displayMax.load(), mod->colour);
}
