#include "editor/MV_AudioDevSelector.h"

void MV_AudioDevSelector::lookAndFeelChanged()
{
    juce::AudioDeviceSelectorComponent::lookAndFeelChanged();
    for (auto* child : getChildren())
    {
        copyAllExplicitColoursTo (*child);
        child->setColour (juce::Slider::thumbColourId, juce::Colours::green);
        for (auto* grandchild : child->getChildren())
        {
            copyAllExplicitColoursTo (*grandchild);
            grandchild->setColour (juce::Slider::thumbColourId, juce::Colours::green);
        }
    }
}
