#pragma once

#include "engine/AutoMod.h"

class WaveGenerator;

/** The LFO modulator (kind 1): reads its waveform from a WaveGenerator and runs free at a rate in
    hertz or a length in measures ("Freq" in its beat range), or locks its phase to the transport
    ("Sync"). Bipolar output swings ±Amp/2 around 0; unipolar output runs from 0 to Amp. */
class WaveGenMod : public AutoMod
{
public:
    WaveGenMod();
    ~WaveGenMod() override;

    /** One block of the LFO. Audio thread. */
    void process (ModState* state) override;

    /** Links go; then "Freq", "Amp", "Offset", "Phase", "Skew", "Range", "Sync" and the
        generator's keys (from a child "WaveGenProcessor" in older states). Load thread. */
    void loadState (juce::ValueTree tree) override;

    /** "Freq", "Amp", "Skew", "Phase", "Offset", "Range", "Sync", then the generator's keys. */
    void saveState (juce::ValueTree tree) override;

    juce::Component* createEditor() override;

    /** The rate in hertz for the current settings: "Freq" itself, or in beat mode the length in
        measures turned into hertz at the transport's tempo and metre. Any thread. */
    [[nodiscard]] float getRateHz() const noexcept;

    /** Hands the generator the current phase increment (for the editor's display). */
    void updateRate() noexcept;

    /** The oscillator (the editor's graph holds a second reference). */
    [[nodiscard]] const std::shared_ptr<WaveGenerator>& getGenerator() const noexcept { return generator; }

    MidiParam freqParam, ampParam, offsetParam, phaseParam, skewParam;

private:
    std::shared_ptr<WaveGenerator> generator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenMod)
};
