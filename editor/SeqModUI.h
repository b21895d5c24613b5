#pragma once

#include "editor/ModEditorBase.h"

class SeqMod;

/** The step sequence's editor: its controls over the table, which the mouse draws into (a
    stroke fills the steps it passes), with the play position and the record flag. Message thread. */
class SeqModUI : public ModEditorBase
{
public:
    explicit SeqModUI (SeqMod* modulator);
    ~SeqModUI() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void drawAt (juce::Point<int> position);

    SeqMod& sequence;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SeqModUI)
};
