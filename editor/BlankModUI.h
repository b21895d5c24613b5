#pragma once

#include "editor/ModEditorBase.h"

class InternalPlugin;

/** The blank modulator's editor: a chooser of kinds. Its buttons turn the modulator into an
    ADSR, LFO, audio follower, envelope follower, sequence or curve (kinds 3, 1, 8, 2, 4, 6)
    through the module's setModType. Message thread. */
class BlankModUI : public ModEditorBase
{
public:
    explicit BlankModUI (AutoMod* modulator, InternalPlugin* owner = nullptr);
    ~BlankModUI() override;

    void resized() override;

    /** The module whose list holds the modulator (set by whoever shows the editor). */
    void setModule (InternalPlugin* owner);

    /** Turns the modulator into the kind, as its button does. */
    void chooseType (int type);

private:
    juce::WeakReference<InternalPlugin> module;
    juce::OwnedArray<juce::TextButton> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};
