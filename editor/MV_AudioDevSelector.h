#pragma once

#include <JuceHeader.h>

/** The framework's audio device selector in the editor's colours: every change of look-and-feel
    hands the selector's own explicit colours (a transparent label background) down to its
    children and grandchildren, and gives their meters and sliders a green thumb. The selector
    rebuilds its settings whenever the device set-up changes; each layout pass after such a
    rebuild hands the colours down again. A device type chosen in the type box has its devices
    looked for afresh before the manager opens one of them. Message thread. */
class MV_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    MV_AudioDevSelector (juce::AudioDeviceManager& manager,
                         int minInputChannels, int maxInputChannels,
                         int minOutputChannels, int maxOutputChannels,
                         bool showMidiInputOptions, bool showMidiOutputSelector,
                         bool showChannelsAsStereoPairs, bool hideAdvancedOptionsWithButton);

    void lookAndFeelChanged() override;
    void resized() override;

private:
    void handColoursDown();
};
