#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"

/** The framework's combo box with a weak link to a MidiParam whose changes repaint it, and a
    hidden name label. Message thread. */
class MV_ComboBox : public juce::ComboBox,
                    public juce::SettableTooltipClient,
                    public juce::ChangeListener
{
public:
    MV_ComboBox (const juce::String& name, MidiParam* p = nullptr);
    ~MV_ComboBox() override;

    /** Binds another parameter (or none). */
    void setParameter (MidiParam* p);
    [[nodiscard]] MidiParam* getParam() const noexcept { return param.get(); }

    /** The hidden label holding the box's name. */
    [[nodiscard]] juce::Label& getNameLabel() noexcept { return nameLabel; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void colourChanged() override;

private:
    juce::WeakReference<MidiParam> param;
    juce::Label nameLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MV_ComboBox)
};
