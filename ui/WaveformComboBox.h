#pragma once

#include <JuceHeader.h>

#include <memory>

class WaveGenerator;
class WavetableManager;

/** The wave-shape chooser of a WaveGenerator: item index k is wave type k ("Sine", "Saw Down",
    "Saw Up", "Triangle", "Square", "Noise"). It makes sure the module's wavetable renderer runs
    and has the six built-in shapes queued, and broadcasts a change when the user picks a shape.
    Message thread.

    Its items are named; it draws no pictures of the shapes. */
class WaveformComboBox : public juce::ComboBox,
                         public juce::ChangeBroadcaster
{
public:
    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    /** The selected item index (wave type), -1 when none. */
    [[nodiscard]] int getSelectedIndex() const { return getSelectedItemIndex(); }

    /** Selects a wave type; the chooser then broadcasts its change. */
    void setSelectedIndex (int index);

    /** The generator whose shape settings the pictures follow. */
    void setGenerator (std::shared_ptr<WaveGenerator> newGenerator) { generator = std::move (newGenerator); }

private:
    std::shared_ptr<WavetableManager> manager;
    std::shared_ptr<WaveGenerator> generator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};
