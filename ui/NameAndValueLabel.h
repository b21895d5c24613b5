#pragma once

#include <JuceHeader.h>

#include "engine/MidiParam.h"

class MV_Slider;

/** The caption of a parameter slider that shows the parameter's value for a moment after it
    changed (1000 ms) or the mouse entered the slider (500 ms), and opens the editor in which a
    value is typed (the slider parses it). Its getValueText is the product's one formatter of
    parameter values. Clicks go through to the slider. Message thread. */
class NameAndValueLabel : public juce::Label,
                          public juce::Timer,
                          public juce::ChangeListener
{
public:
    /** A label showing `name`; listens to the owner's parameter when an owner is given. */
    NameAndValueLabel (MV_Slider* ownerSlider, const juce::String& name);
    ~NameAndValueLabel() override;

    /** Stores the caption and shows it. */
    void setName (const juce::String& newCaption) override;

    /** The caption shown at rest. */
    [[nodiscard]] const juce::String& getCaption() const noexcept { return caption; }

    /** Listens to a parameter's changes (null: none). */
    void listenTo (MidiParam* p);

    /** Shows the formatted value for `milliseconds`, unless the text editor is open. */
    void showValueFor (int milliseconds);

    /** The bound parameter's value as text (empty when the parameter is gone). */
    [[nodiscard]] juce::String getValueText();

    /** The formatted value of a parameter: value names, units with thousands and micro
        prefixes, musical fractions with dotted and triplet marks, ratios and note names. */
    [[nodiscard]] static juce::String formatValue (MidiParam& p);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;

    /** True when the last text editor was closed with Escape (its text is to be dropped). */
    [[nodiscard]] bool wasEscaped() const noexcept { return escaped; }
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void editorShown (juce::TextEditor*) override;
    void editorAboutToBeHidden (juce::TextEditor*) override;

    /** Caption and value side by side (or stacked) for a label-only slider. */
    void drawInline (juce::Graphics& g, juce::Colour c);

private:
    /** Shows the caption again `milliseconds` from now, unless a later call moves that on. */
    void revertAfter (int milliseconds);

    MV_Slider* owner;
    juce::WeakReference<MidiParam> param;
    juce::String caption;
    float lastShownValue = -1.0f;
    /** When the shown value gives way to the caption again (high-resolution milliseconds). */
    double revertAt = 0.0;
    bool escaped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};
