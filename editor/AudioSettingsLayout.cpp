#include "editor/AudioSettingsLayout.h"

#include "editor/MV_AudioDevSelector.h"
#include "engine/MySharedData.h"

AudioSettingsLayout::AudioSettingsLayout()
    : sharedData (getSharedData())
{
    deviceManager = sharedData->getAudioDeviceManager();
    selector = std::make_unique<MV_AudioDevSelector> (*deviceManager, 0, 16, 0, 16, true, true, true, false);
    addAndMakeVisible (*selector);
    deviceNotice.setText ("No audio device is running: choose one above.", juce::dontSendNotification);
    deviceNotice.setJustificationType (juce::Justification::centred);
    deviceNotice.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    addChildComponent (deviceNotice);
    deviceManager->addChangeListener (this);
    updateDeviceNotice();
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    // The selector's pop-ups (a display whose focus follows the pointer hands it to them) and the
    // rebuild of its settings when the device type changes can leave the focus nowhere, which the
    // overlay's window takes for the program having lost it to another one. While this program
    // is in front and nothing holds the focus, it comes here.
    setWantsKeyboardFocus (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    startTimer (20);
    setSize (400, 500);
}

// The selector goes before the shared data that holds its device manager.
AudioSettingsLayout::~AudioSettingsLayout()
{
    stopTimer();
    deviceManager->removeChangeListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    selector.reset();
}

void AudioSettingsLayout::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateDeviceNotice();
}

void AudioSettingsLayout::updateDeviceNotice()
{
    deviceNotice.setVisible (deviceManager->getCurrentAudioDevice() == nullptr);
}

void AudioSettingsLayout::timerCallback()
{
    keepFocus();
}

// A focus that leaves for nowhere (its holder went, or its pop-up closed) is taken back at once,
// before the overlay's window looks.
void AudioSettingsLayout::focusOfChildComponentChanged (FocusChangeType)
{
    keepFocus();
}

void AudioSettingsLayout::focusLost (FocusChangeType)
{
    keepFocus();
}

void AudioSettingsLayout::globalFocusChanged (juce::Component*)
{
    keepFocus();
}

void AudioSettingsLayout::keepFocus()
{
    if (isShowing() && juce::Process::isForegroundProcess() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
        grabKeyboardFocus();
}

void AudioSettingsLayout::resized()
{
    selector->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    selector->sendLookAndFeelChange();
    selector->setBounds (10, 10, getWidth() - 20, getHeight() - 20);
    deviceNotice.setBounds (10, getHeight() - 40, getWidth() - 20, 24);
}
