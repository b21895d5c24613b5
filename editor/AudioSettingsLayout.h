#pragma once

#include <JuceHeader.h>

#include <memory>

class MySharedData;
class MV_AudioDevSelector;

/** The program's "Audio & Midi" screen: the audio device selector on the shared audio device
    manager (0 to 16 inputs and outputs in stereo pairs, MIDI inputs and the MIDI output, every
    option shown), with a notice below it while no audio device runs. A choice takes effect at
    once through the manager, which belongs to the shared data and outlives the screen.
    400 × 500. Message thread only. */
class AudioSettingsLayout : public juce::Component,
                            private juce::Timer,
                            private juce::FocusChangeListener,
                            private juce::ChangeListener
{
public:
    AudioSettingsLayout();
    ~AudioSettingsLayout() override;

    [[nodiscard]] MV_AudioDevSelector& getSelector() const noexcept { return *selector; }

    void resized() override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    void timerCallback() override;
    void globalFocusChanged (juce::Component*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Shows the notice below the selector while no device runs. */
    void updateDeviceNotice();
    /** Takes the focus when this program is in front and nothing holds it. */
    void keepFocus();

    std::unique_ptr<MV_AudioDevSelector> selector;
    juce::AudioDeviceManager* deviceManager;
    std::shared_ptr<MySharedData> sharedData;
    juce::Label deviceNotice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsLayout)
};
