#pragma once

#include <JuceHeader.h>

#include "dsp/BlockDelay.h"
#include "dsp/ChorusProcessor.h"
#include "dsp/FlangerProcessor.h"
#include "dsp/StereoizerProcessor.h"
#include "dsp/WaveGenProcessor.h"
#include "engine/InternalPlugin.h"

/** The product ("Quenvar"): the master module that the plug-in factory returns. It multiplies its
    stereo input by its carrier wave (times 2) and passes the result through an optional flanger,
    chorus and stereo widener, each switched off at first and each followed by its own mix.

    It owns the four sub-modules and exposes twenty of their controls (and its own) as proxy
    parameters, in this order: 0 "Enabled", 1 "Mix", 2..6 the carrier's "Freq", "Skew", "Phase",
    "Tear" and "Tone", 7..10 "Flanger Enable", "Flanger Mix", "Flanger F", "Flanger Feedback",
    11..14 "Chorus Enable", "Chorus Mix", "Chorus F", "Chorus Depth", 15..19 "Stereo Enable",
    "Stereo Mix", "Stereo Width", "Stereo Min", "Stereo Max". It forwards preparation, play head
    and state to the sub-modules. */
class QuenvarProcessor : public InternalPlugin
{
public:
    /** Host parameter indices. */
    enum ParamIndex : int
    {
        enabledIndex = 0,
        mixIndex,
        carrierFreqIndex,
        carrierSkewIndex,
        carrierPhaseIndex,
        carrierTearIndex,
        carrierToneIndex,
        flangerEnableIndex,
        flangerMixIndex,
        flangerFIndex,
        flangerFeedbackIndex,
        chorusEnableIndex,
        chorusMixIndex,
        chorusFIndex,
        chorusDepthIndex,
        stereoEnableIndex,
        stereoMixIndex,
        stereoWidthIndex,
        stereoMinIndex,
        stereoMaxIndex,
        numProductParams
    };

    /** Builds the module tree, configures the sub-modules and registers the twenty parameters.
        Message thread. */
    QuenvarProcessor();
    ~QuenvarProcessor() override;

    const juce::String getName() const override { return "Quenvar"; }

    /** The base behaviour, then the same play head for the carrier, widener, flanger and chorus. */
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** True while the product or any of its sub-modules loads. Any thread. */
    bool isBusyLoading() override;

    /** The carrier, the flanger, the chorus and the stereo widener. */
    juce::Array<InternalPlugin*> getNestedModules() override { return { &carrier, &flanger, &chorus, &stereoizer }; }

    /** Prepares the sub-modules and sizes the carrier and work buffers (effective rate and block). */
    void prepareEffect (double sampleRate, int blockSize) override;

    /** Clears every sub-module's state (delay rings, frames in flight) and the dry share's delay,
        so nothing from before the reset is heard after it. Audio thread, or while it is stopped. */
    void reset() override;

    /** Ring modulation by the carrier, then the switched-on sub-effects. Audio thread. */
    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** "Stereo Min" and "Stereo Max" keep the widener's band edges apart as its own controls
        do. Any thread. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** A new product panel (QuenvarUI), owned by the caller (defined with the panel in the
        editor). Message thread. */
    juce::Component* createEffectComponent() override;

    /** The product's editor: its seed colour, then an AP_Editor around its panel (defined with
        the panel in the editor). Message thread. */
    juce::AudioProcessorEditor* createEditor() override;

    /** The carrier's full state and the sub-modules' extra state. Load thread. */
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    /** The sub-modules. */
    [[nodiscard]] WaveGenProcessor& getCarrier() noexcept { return carrier; }
    [[nodiscard]] StereoizerProcessor& getStereoizer() noexcept { return stereoizer; }
    [[nodiscard]] FlangerProcessor& getFlanger() noexcept { return flanger; }
    [[nodiscard]] ChorusProcessor& getChorus() noexcept { return chorus; }

private:
    /** How a sub-module with a delay ring came through the last block. */
    struct SubModuleRun
    {
        bool ran = false; ///< it ran (it was not skipped)
        int fillLeft = 0; ///< samples its cleared ring still needs before it is heard
    };

    /** Runs a sub-module on the block being worked on and applies its mix. Switched off, it runs
        on until its mix has ramped to the dry signal and is then skipped entirely. Switched on
        again, it starts from a cleared state and first fills its delay ring from a copy of the
        block (the block plays on unchanged), so no old audio and no sudden onset is heard; then
        its mix ramps in. */
    void runSubModule (InternalPlugin& module, SubModuleRun& run, int fillSamples, juce::AudioBuffer<float>& block,
                       juce::MidiBuffer& midi) noexcept;

    /** Runs the widener, whose output lags its input by its latency. Switched on, it first fills
        its frames from a copy of the block (the block plays on as it is); then the block
        crossfades from its undelayed self to the widener's output, and back when switched off.
        The product's dry copy follows the same crossfade into its own delayed copy, so "Mix"
        below 100 % never comb-filters; the host is told the latency whenever it changes. */
    void runWidener (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) noexcept;

    /** The latency in host samples: the oversampler's filters, and the widener's frame while its
        switch is on. */
    [[nodiscard]] int latencyForHost() noexcept;

    WaveGenProcessor carrier;
    StereoizerProcessor stereoizer;
    FlangerProcessor flanger;
    ChorusProcessor chorus;
    juce::AudioBuffer<float> carrierBuffer { 2, 1000 };
    juce::AudioBuffer<float> workBuffer; // the block's stereo copy when the host's block is not stereo

    SubModuleRun flangerRun, chorusRun;
    bool stereoizerRan = false;

    juce::AudioBuffer<float> undelayedBlock, fillScratch, delayedDry;
    juce::LinearSmoothedValue<float> widenerBlend; // 0: the undelayed block, 1: the widener's output
    int widenerPrimingLeft = 0;
    BlockDelay dryDelay;
    int reportedLatency = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvarProcessor)
};
