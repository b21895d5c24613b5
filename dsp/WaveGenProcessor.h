#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "dsp/WaveBlockRenderer.h"
#include "dsp/WaveGenerator.h"
#include "engine/InternalPlugin.h"

#include <atomic>
#include <memory>

class WaveGeneratorGraph;

/** The waveform generator effect "LFO": replaces its input with a generated periodic wave. It is
    the product's carrier (which multiplies its input by the wave) and the LFO inside the chorus
    and the flanger (which read its first output channel as a control signal).

    Parameters, in list order: 0 "Freq" (rate; measures, Hz or semitones), 1 "Amp" (level),
    2 "Warp" (shown "Skew"), 3 "Phase", 4 "Tone" (shown "Tear": the hard-sync interval),
    5 "Tone Depth" (shown "Tone": overtone depth), 6 "Pitch Offset".

    Construction, state and parameter changes on the message thread (or the load thread); the
    block road on the audio thread, which alone computes the rate. No editor or panel of its own:
    createWaveGraph gives a graph of the wave for a panel to place. */
class WaveGenProcessor : public InternalPlugin
{
public:
    /** Parameter indices in the module's list. */
    enum ParamIndex
    {
        freqIndex = 0,
        ampIndex,
        warpIndex,
        phaseIndex,
        toneIndex,
        toneDepthIndex,
        pitchOffsetIndex
    };

    WaveGenProcessor();
    ~WaveGenProcessor() override;

    const juce::String getName() const override { return "LFO"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    juce::Component* createEffectComponent() override { return nullptr; }

    /** The module's own handling only. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    void prepareEffect (double sampleRate, int blockSize) override;

    /** Drops the step corrections still in flight; the wave itself runs on. Audio thread. */
    void reset() override;

    /** Replaces the first two channels of the block with the wave. Audio thread. */
    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Reads and writes the generator's keys in the child "WaveGenProcessor". */
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    /** Parameter changes: shape settings go to the generator; rate changes are picked up at the
        next block start. Message thread. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    //==============================================================================================

    /** Renders n samples of the wave into the work buffer (which processEffect sized). Audio thread. */
    void renderBlock (int n) noexcept;

    /** Turns "Freq" into the phase increment the rate ramps to, by its units. Audio thread. */
    void updateFrequency() noexcept;

    /** Asks the generator for its current table. Message thread. */
    void refreshWavetable();

    /** A new graph of the generator's wave bound to "Freq" (x) and "Amp" (y), drawing the display
        queue; owned by the caller. Message thread. (Defined with the graph, in the interface.) */
    [[nodiscard]] WaveGeneratorGraph* createWaveGraph();

    /** The shape (shared with graphs and owners). */
    [[nodiscard]] const std::shared_ptr<WaveGenerator>& getGenerator() const noexcept { return generator; }

    /** The rendered block (two channels). */
    [[nodiscard]] const juce::AudioBuffer<float>& getWorkBuffer() const noexcept { return work; }

    /** The block renderer (phases, smoothers, corrections). */
    [[nodiscard]] const WaveBlockRenderer& getRenderer() const noexcept { return renderer; }

    /** The rate in Hz that the rate ramp aims at (0 before the first block). Any thread. */
    [[nodiscard]] double getTargetRateHz() const noexcept { return targetRate.load (std::memory_order_relaxed); }

    /** Every displayStep-th sample of channel 0, negated, for the graph: one writer (the audio
        thread) and one reader (the graph's timer). */
    LockFreeQueue::Ptr displayQueue;

    /** The module's parameters (owned by the framework once registered). */
    [[nodiscard]] MidiParam* getFreqParam() const noexcept { return params[freqIndex]; }
    [[nodiscard]] MidiParam* getAmpParam() const noexcept { return params[ampIndex]; }

private:
    /** What the units of "Freq" mean for the rate. */
    enum class RateUnits
    {
        measures,
        hertz,
        semitones,
        seconds,
        milliseconds,
        other
    };

    /** Asks the message thread to read the units again when the audio thread sees them change
        (range sets, quantisation, state loads change them without a value change). Audio thread. */
    void noticeUnitsChanges() noexcept;
    void refreshRateUnits();
    void resetUnknownRateUnits();
    void applyPitch();
    [[nodiscard]] float readLevel() const noexcept;
    [[nodiscard]] double currentTempo() const noexcept;

    std::shared_ptr<WaveGenerator> generator;
    float lastTempo = 0.0f;
    bool wasPlaying = false;
    WaveBlockRenderer renderer;
    juce::AudioBuffer<float> work { 2, 1024 };

    std::atomic<RateUnits> rateUnits { RateUnits::measures };
    std::atomic<bool> ampInDecibels { false };
    std::atomic<bool> unitsResetRequested { false };
    std::atomic<double> targetRate { 0.0 };

    /** The units generations of "Freq" and "Amp" the audio thread last saw (prepareEffect and
        the audio thread only), and its requests to read the units again. */
    std::uint32_t seenFreqUnits = 0, seenAmpUnits = 0;
    std::unique_ptr<AudioToMessageQueue<int>> unitsRequests;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenProcessor)
};
