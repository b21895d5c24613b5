#include "editor/MV_AudioDevSelector.h"

MV_AudioDevSelector::MV_AudioDevSelector (juce::AudioDeviceManager& manager,
                                          int minInputChannels, int maxInputChannels,
                                          int minOutputChannels, int maxOutputChannels,
                                          bool showMidiInputOptions, bool showMidiOutputSelector,
                                          bool showChannelsAsStereoPairs, bool hideAdvancedOptionsWithButton)
    : juce::AudioDeviceSelectorComponent (manager, minInputChannels, maxInputChannels, minOutputChannels, maxOutputChannels,
                                          showMidiInputOptions, showMidiOutputSelector, showChannelsAsStereoPairs,
                                          hideAdvancedOptionsWithButton)
{
    // The manager opens the last device of a chosen type only when the type's list, as last
    // looked for, still holds it, and it looks for devices once only: a JACK server that was
    // away when the list was made and runs now would stay out of reach. The type box (the
    // first box, listing the manager's types by number from 1) looks again before it switches.
    const auto& types = manager.getAvailableDeviceTypes();
    for (auto* child : getChildren())
    {
        auto* box = dynamic_cast<juce::ComboBox*> (child);
        if (box == nullptr || types.isEmpty() || box->getItemText (0) != types.getFirst()->getTypeName())
            continue;
        box->onChange = [&manager, box, switchType = box->onChange] {
            if (auto* type = manager.getAvailableDeviceTypes()[box->getSelectedId() - 1])
                type->scanForDevices();
            if (switchType != nullptr)
                switchType();
        };
        break;
    }
}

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
