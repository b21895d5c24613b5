#pragma once

#include <JuceHeader.h>

#include "dsp/FlangerDelay.h"
#include "dsp/WaveGenProcessor.h"
#include "engine/InternalPlugin.h"

/** The flanger sub-effect "Flanger": a short delay that an inner LFO sweeps between 1.5 ms and
    1.5 ms plus "Depth", fed back into itself, spread in mid/side and mixed half and half with the
    dry signal. The module's own "Mix" follows as for every module.

    Parameters, in list order: 0 "Mix" (the module's), 1 "Depth" (ms), 2 "Feedback" (%), 3 "Freq"
    (the LFO's rate), 4 "Warp", 5 "Tone" (shown "Tear") and 6 "Tone Depth" (shown "Tone") of the
    LFO, 7 "Spread" (%).

    Construction, state and editor on the message thread (state also on the load thread); the
    block road on the audio thread, where nothing is allocated: the delay ring is sized at
    preparation for every delay the flanger can read. */
class FlangerProcessor : public InternalPlugin
{
public:
    enum ParamIndex
    {
        mixIndex = 0,
        depthIndex,
        feedbackIndex,
        freqIndex,
        warpIndex,
        toneIndex,
        toneDepthIndex,
        spreadIndex
    };

    FlangerProcessor();
    ~FlangerProcessor() override;

    const juce::String getName() const override { return "Flanger"; }

    /** The flanger's editor: its seed colour, then an AP_Editor around its 600 × 300 panel.
        Message thread. (Defined with the panel.) */
    juce::AudioProcessorEditor* createEditor() override;

    /** A new flanger panel, owned by the caller. Message thread. (Defined with the panel.) */
    juce::Component* createEffectComponent() override;

    /** The module's own handling, then the same play head for the LFO. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareEffect (double sampleRate, int blockSize) override;
    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Clears the delay ring and the sweep, so that output restarts from silence (used when
        the module is switched on again after being skipped). Audio thread; no allocation. */
    void reset() override;

    /** The LFO's extra state; afterwards the LFO's level range and the feedback range are
        restored, so that a stored range cannot widen them. */
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    /** Samples after a reset until every delay the sweep reads holds real input (the longest
        delay at the present depth, at the prepared rate). Any thread. */
    [[nodiscard]] int getFillSamples() const noexcept;

    /** The inner LFO module. */
    [[nodiscard]] WaveGenProcessor& getLfo() noexcept { return lfo; }

    /** The LFO's shape (shared with graphs). */
    [[nodiscard]] const std::shared_ptr<WaveGenerator>& getLfoGenerator() const noexcept { return lfo.getGenerator(); }

    /** The delay line (ring, write position). */
    [[nodiscard]] const FlangerDelay& getDelay() const noexcept { return delay; }

private:
    void holdLfoLevelRange();

    FlangerDelay delay;
    WaveGenProcessor lfo;
    juce::AudioBuffer<float> lfoBuffer { 2, 512 };
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerProcessor)
};
