#pragma once

#include <JuceHeader.h>

#include "dsp/ChorusDelay.h"
#include "dsp/WaveGenProcessor.h"
#include "engine/InternalPlugin.h"

#include <atomic>

/** The chorus sub-effect "Chorus": the input goes into a one-second delay ring and is read back by
    one anti-aliased reader per channel at a delay that an inner LFO swings around "Delay"; the
    delayed signal is added to the dry signal, both at 0.7. The module's own "Mix" follows as for
    every module.

    Parameters, in list order: 0 "Mix" (the module's), 1 "Freq" (the LFO's rate), 2 "Delay" (ms),
    3 "Depth" (the LFO's level, %), 4 "Stereo" (switch: the LFO generator's stereo flag).

    Construction, state and editor on the message thread (state also on the load thread); the
    block road on the audio thread, where nothing is allocated. */
class ChorusProcessor : public InternalPlugin
{
public:
    enum ParamIndex
    {
        mixIndex = 0,
        freqIndex,
        delayIndex,
        depthIndex,
        stereoIndex
    };

    ChorusProcessor();
    ~ChorusProcessor() override;

    const juce::String getName() const override { return "Chorus"; }

    /** The chorus's editor: its seed colour, then an AP_Editor around its panel. Message thread.
        (Defined with the panel.) */
    juce::AudioProcessorEditor* createEditor() override;

    /** A new chorus panel, owned by the caller. Message thread. (Defined with the panel.) */
    juce::Component* createEffectComponent() override;

    /** The module's own handling, then the same play head for the LFO. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareEffect (double sampleRate, int blockSize) override;
    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Clears the delay ring and the readers, so that output restarts from silence (used when
        the module is switched on again after being skipped). Audio thread; no allocation. */
    void reset() override;

    /** "Stereo" sets the LFO generator's stereo flag. Any thread; only sets a flag. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** The LFO's extra state; afterwards "Depth" is shown in % over 0 .. 100 again. */
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    /** Samples after a reset until every delay the readers reach holds real input (the base delay
        and its swing at the present settings, and a block, at the prepared rate). Any thread. */
    [[nodiscard]] int getFillSamples() const noexcept;

    /** The inner LFO module. */
    [[nodiscard]] WaveGenProcessor& getLfo() noexcept { return lfo; }

    /** The delay line (ring, positions). */
    [[nodiscard]] const ChorusDelay& getDelay() const noexcept { return delay; }

    /** For the panel's indicator: the ring's length, the write position and the base delay, in
        samples, as the audio thread last left them. Any thread. */
    [[nodiscard]] int getDelayBufferLength() const noexcept { return ringLength.load (std::memory_order_relaxed); }
    [[nodiscard]] float getWritePosition() const noexcept { return writePosition.load (std::memory_order_relaxed); }
    [[nodiscard]] float getDelaySamples() const noexcept { return delaySamples.load (std::memory_order_relaxed); }

private:
    ChorusDelay delay;
    WaveGenProcessor lfo;
    juce::AudioBuffer<float> lfoBuffer { 2, 512 };
    juce::MidiBuffer noMidi;

    std::atomic<int> ringLength { 0 };
    std::atomic<float> writePosition { 0.0f }, delaySamples { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusProcessor)
};
