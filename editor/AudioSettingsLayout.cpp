#include "editor/AudioSettingsLayout.h"

#include "editor/MV_AudioDevSelector.h"
#include "engine/MySharedData.h"

AudioSettingsLayout::AudioSettingsLayout()
    : sharedData (getSharedData())
{
    deviceManager = sharedData->getAudioDeviceManager();
    selector = std::make_unique<MV_AudioDevSelector> (*deviceManager, 0, 16, 0, 16, true, true, true, false);
    addAndMakeVisible (*selector);
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    setSize (400, 500);
}

// The selector goes before the shared data that holds its device manager.
AudioSettingsLayout::~AudioSettingsLayout()
{
    selector.reset();
}

void AudioSettingsLayout::resized()
{
    selector->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    selector->sendLookAndFeelChange();
    selector->setBounds (10, 10, getWidth() - 20, getHeight() - 20);
}
