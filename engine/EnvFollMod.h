#pragma once

#include "engine/AutoMod.h"

#include <atomic>

/** The envelope follower (kind 2): the block's input level, mapped through a decibel window
    (envRangeMin maps to 0, envRangeMax to 1) and smoothed with attack, hold and release, gives a
    control value from 0 to 1. In an instrument module the input level is 1 while a note is held. */
class EnvFollMod : public AutoMod
{
public:
    EnvFollMod();
    ~EnvFollMod() override;

    /** One block of the follower. Audio thread. */
    void process (ModState* state) override;

    /** Links go; then the parameters and "envRange_min", "envRange_max". Load thread. */
    void loadState (juce::ValueTree tree) override;

    /** "Attack", "Release", "Attack Slope", "Release Slope", "Hold", "Range", "Sync", then
        "envRange_min" and "envRange_max" (dB). */
    void saveState (juce::ValueTree tree) override;

    juce::Component* createEditor() override;

    /** Maps a level (linear) into the window: 0..1. A window of no width maps levels at or
        above its bound to 1 and below it to 0. Any thread. */
    [[nodiscard]] float mapLevel (float level) const noexcept;

    /** The decibel window; the editor edits it. Any thread. */
    std::atomic<float> envRangeMin { -60.0f }, envRangeMax { 0.0f };

    MidiParam attackParam, releaseParam, attackSlopeParam, releaseSlopeParam, holdParam;

protected:
    /** Follower output, mapped input and raw input level of the display state. Audio thread. */
    void publishDisplayValues (const ModState& state) noexcept override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollMod)
};
