#pragma once

#include "editor/ModEditorBase.h"

class ADSRMod;

/** The ADSR's editor: its seven controls, the envelope's shape, the input level against the
    threshold (dragging the threshold bar sets it) and the current level. Message thread. */
class ADSRModUI : public ModEditorBase
{
public:
    explicit ADSRModUI (ADSRMod* modulator);
    ~ADSRModUI() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

private:
    void setThresholdFrom (juce::Point<int> position);

    ADSRMod& envelope;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRModUI)
};
