#pragma once

#include "editor/ModEditorBase.h"

class EnvFollMod;

/** The envelope follower's editor: "Attack", "Release", both slopes, "Sync" and "Hold", and the
    decibel window (lower and upper bound) with the follower's current level. Message thread. */
class EnvFollModUI : public ModEditorBase
{
public:
    explicit EnvFollModUI (EnvFollMod* modulator);
    ~EnvFollModUI() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void refresh() override;

    EnvFollMod& follower;
    juce::Slider window { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    float level = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollModUI)
};
