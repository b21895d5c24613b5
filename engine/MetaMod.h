#pragma once

#include "engine/AutoMod.h"

/** A macro knob (kind 5): its output is the position of its own knob "Meta" (-100..100 %, as
    -1..1), so one control moves every parameter linked to it. Meta knobs live in the module's
    meta list; the meta-knob panel draws them, so there is no editor of their own. */
class MetaMod : public AutoMod,
                public juce::ChangeListener
{
public:
    MetaMod();
    ~MetaMod() override;

    /** Fills the block with "Meta" / 100. Runs whether or not the knob is enabled. Audio thread. */
    void process (ModState* state) override;

    /** Clears the links and restores the knob from its state child "Meta" (0 % when missing). */
    void loadState (juce::ValueTree tree) override;

    /** Writes the knob's state child "Meta", so that a macro knob comes back where it was. */
    void saveState (juce::ValueTree tree) override;

    /** No editor: the meta-knob panel shows the knob. */
    juce::Component* createEditor() override { return nullptr; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** The knob; takes block modulation, so modulators can move it sample by sample. */
    MidiParam metaParam;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaMod)
};
