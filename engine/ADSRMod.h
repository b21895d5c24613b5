#pragma once

#include "engine/AutoMod.h"

#include <atomic>

/** The ADSR envelope (kind 3): opens when the block's input level rises above a threshold and
    releases when it falls below it. Each stage follows a quadratic curve bent by its slope
    parameter. Times are in milliseconds, or in measures when the time parameters are switched
    to their beat range, following the transport's tempo and metre.

    Envelope time runs at the module's effective sample rate, so a time lasts as long at every
    rate (also on the oversampled master). */
class ADSRMod : public AutoMod,
                public juce::ChangeListener
{
public:
    /** Stages of an envelope run. */
    enum Stage : int
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4
    };

    ADSRMod();
    ~ADSRMod() override;

    /** Makes the state current (when it differs) and restarts the envelope on it, or on the
        current state when it is null. Audio thread. */
    void trigger (ModState* state, Restart from) override;

    /** Restarts the envelope on the current state. Audio thread. */
    void trigger (Restart from) override;

    /** One block of the envelope. Audio thread. */
    void process (ModState* state) override;

    /** Links go; then the parameters, "Sustain" in % again, and "triggerLevel". Load thread. */
    void loadState (juce::ValueTree tree) override;

    /** The seven parameters, "Range" and "Sync", then "triggerLevel". */
    void saveState (juce::ValueTree tree) override;

    juce::Component* createEditor() override;

    /** A parameter changed: recompute the times and tell the editor. Message thread. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The display state's last output, 0..1 (0 before any block). Any thread. */
    [[nodiscard]] float getCurrentLevel() const noexcept;

    /** The envelope value for a state's stage and time in the stage. */
    [[nodiscard]] float evaluate (const ModState& state) const noexcept;

    /** Recomputes the stage times and the sustain level from the parameters; returns the
        previous sustain level. Any thread. */
    float updateTimes() noexcept;

    /** Restarts the attack on a state, from 0 or from the level it has reached. */
    void restart (ModState& state, Restart from) noexcept;

    /** The envelope keeps nothing beyond its states. */
    using AutoMod::restart;

    /** Re-reads the parameters' units (which the audio thread never reads). Message or load thread. */
    void refreshUnits();

    /** Stage times (ms, 0.1..10000) and sustain level (0..1). Any thread. */
    std::atomic<float> attackTime { 1000.0f }, decayTime { 1000.0f }, releaseTime { 1000.0f };
    std::atomic<float> sustainLevel { 0.1f };

    /** The threshold on the input level (the editor sets it) and the last block's input level. */
    std::atomic<float> triggerLevel { 0.5f }, lastInputLevel { 0.0f };

    MidiParam attackParam, decayParam, sustainParam, releaseParam, attackSlopeParam, decaySlopeParam, releaseSlopeParam;

protected:
    /** Level, stage, time in the stage and input level of the display state. Audio thread. */
    void publishDisplayValues (const ModState& state) noexcept override;

private:
    [[nodiscard]] float attackValueAt (float ms) const noexcept;
    [[nodiscard]] float timeBase() const noexcept;

    std::atomic<bool> sustainInDecibels { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRMod)
};
