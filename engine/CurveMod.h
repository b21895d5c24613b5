#pragma once

#include "engine/AutoMod.h"
#include "engine/Curve.h"

#include <atomic>

/** The curve modulator (kind 6): plays a drawn Curve over "Length" measures. In loop mode it
    repeats, locked to the song position ("Sync") or free-running on its own sample count; in
    one-shot mode a pass starts when the input level rises above a threshold (or on a trigger)
    and the output then holds the curve's end value until the level falls back to the threshold.
    Output 0..1, or -1..1 with "Range" on. */
class CurveMod : public AutoMod,
                 public juce::ChangeListener
{
public:
    CurveMod();
    ~CurveMod() override;

    /** Makes the state current and, in one-shot mode, starts a pass on it. Audio thread. */
    void trigger (ModState* state, Restart from) override;

    /** The same on the current display state. Audio thread. */
    void trigger (Restart from) override;

    /** One block. Audio thread. */
    void process (ModState* state) override;

    /** Links go; then "Length", "Loop Mode", "Sync", "Range", "triggerLevel" and the child
        "curve" when present. Load thread. */
    void loadState (juce::ValueTree tree) override;

    /** The parameters, "triggerLevel", then a new child "curve". */
    void saveState (juce::ValueTree tree) override;

    juce::Component* createEditor() override;

    /** A parameter or the curve changed: tell the editor. Message thread. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override { sendChangeMessage(); }

    /** The position 0..1 the display state reached at the end of its last block (0 before
        any). Any thread. */
    [[nodiscard]] float getCurrentPosition() const noexcept;

    /** The position 0..1 a state has reached. Any thread. */
    [[nodiscard]] float positionOf (const ModState& state) const noexcept;

    /** The one-shot threshold on the input level, and the last block's input level. */
    std::atomic<float> triggerLevel { 0.5f }, lastInputLevel { 0.0f };

    MidiParam lengthParam;
    Curve curve;

protected:
    /** The display state's play position. Audio thread. */
    void publishDisplayValues (const ModState& state) noexcept override;

private:
    [[nodiscard]] float passMilliseconds() const noexcept;
    [[nodiscard]] float lengthInMeasures() const noexcept;
    void startOneShot (ModState& state) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveMod)
};
