#include "editor/MV_AudioDevSelector.h"

void MV_AudioDevSelector::lookAndFeelChanged()
{
    juce::AudioDeviceSelectorComponent::lookAndFeelChanged();
    handColoursDown();
}

void MV_AudioDevSelector::resized()
{
    juce::AudioDeviceSelectorComponent::resized();
    handColoursDown();
}

void MV_AudioDevSelector::handColoursDown()
{
    const auto apply = [this] (juce::Component& c) {
        copyAllExplicitColoursTo (c);
        c.setColour (juce::Slider::thumbColourId, juce::Colours::green);
    };
    for (auto* child : getChildren())
    {
        apply (*child);
        for (auto* grandchild : child->getChildren())
            apply (*grandchild);
    }
}
