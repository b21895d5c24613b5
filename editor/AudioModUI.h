#pragma once

#include "editor/ModEditorBase.h"

class AudioMod;

/** The audio modulator's editor: the source choice, its controls, and meters of the input's
    peak and the output's extent. Message thread. */
class AudioModUI : public ModEditorBase
{
public:
    explicit AudioModUI (AudioMod* modulator);
    ~AudioModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** The source chooser. */
    [[nodiscard]] juce::ComboBox& getSourceBox() noexcept { return sourceBox; }

private:
    AudioMod& follower;
    juce::ComboBox sourceBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioModUI)
};
