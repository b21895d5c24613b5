#pragma once

#include <JuceHeader.h>

#include "dsp/FFTProcessor.h"
#include "dsp/LockFreeQueue.h"
#include "dsp/SpectralWidener.h"
#include "engine/InternalPlugin.h"

#include <atomic>

/** The stereo widener effect module ("Stereoizer"): replaces its stereo input by a pseudo-stereo
    pair built from the mono sum (see SpectralWidener), with the band and amount set by its
    parameters, and feeds every tenth output sample of each channel to two scope queues.

    Parameters, in list order: 0 the module's "Mix" (shared), 1 "Width" (0..1), 2 "Min Freq" and
    3 "Max Freq" (Hz, the shared mel-scaled frequency range). The two band edges keep at least a
    tenth of their travel apart: moving one past the other pushes the other along.

    The wet output lags the input by one frame, which prepareEffect reports as the module's
    latency (getLatencySamples, at the rate it is prepared for); the module delays its own dry
    path by the same amount, so its wet/dry mix never comb-filters. */
class StereoizerProcessor : public InternalPlugin
{
public:
    /** Parameter list indices. */
    enum ParamIndex : int
    {
        mixIndex = 0,
        widthIndex,
        minFreqIndex,
        maxFreqIndex
    };

    StereoizerProcessor();
    ~StereoizerProcessor() override;

    const juce::String getName() const override { return "Stereoizer"; }

    /** Prepares the FFT module, chooses the frame size for the block (a power of two, at least
        512) and sizes and clears every buffer. Host thread. */
    void prepareEffect (double sampleRate, int blockSize) override;

    /** Widens the block in place (any length; channels 0 and 1). Audio thread. */
    void processEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** Clears the frames in flight and the dry delay, so that output restarts from silence
        (used when the module is switched on again after being skipped). Audio thread; no allocation. */
    void reset() override;

    /** The state key of the phase table's seed. */
    static constexpr const char* seedKey = "widenerSeed";

    /** Seeds lie in 0 .. seedLimit - 1: the random generator that draws the table uses 48 bits. */
    static constexpr juce::int64 seedLimit = juce::int64 (1) << 48;

    /** A fresh seed from the system's random source, uniform over 0 .. seedLimit - 1. */
    [[nodiscard]] static juce::int64 newSeed();

    /** Restores the phase table's seed from the state, so a restored widener plays the table it
        was saved with; a state without a valid one (an older state, a damaged value) gives a new
        seed. Load thread. */
    void loadExtraState (juce::ValueTree tree) override;

    /** Writes the phase table's seed. */
    void saveExtraState (juce::ValueTree tree) override;

    /** The seed of the phase table. Any thread. */
    [[nodiscard]] juce::int64 getSeed() const noexcept { return widener.getSeed(); }

    /** A new widener panel, owned by the caller. Message thread. (Defined with the panel.) */
    juce::Component* createEffectComponent() override;

    /** Keeps the band edges apart (see the class comment). Any thread: off the message thread
        (a host's audio thread) the other edge moves the way a host write moves it, taking no
        lock there. */
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** The FFT module (its frame size is the widener's). */
    [[nodiscard]] FFTProcessor& getFftModule() noexcept { return fftModule; }

    /** The spectral core (for inspection: frame size, drift phase). */
    [[nodiscard]] const SpectralWidener& getWidener() const noexcept { return widener; }

    /** Left and right scope queues (every tenth output sample); the panel reads them. */
    [[nodiscard]] LockFreeQueue::Ptr getScopeQueue (int channel) const noexcept { return scopeQueues[channel == 0 ? 0 : 1]; }

    /** The decimation phase of the scope feed, 0..9. */
    [[nodiscard]] int getScopePhase() const noexcept { return scopePhase; }

private:
    void feedScopes (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    FFTProcessor fftModule { FFTProcessor::FrameChoice::owner }; // the widener sets its frame
    SpectralWidener widener;
    MidiParam* widthParam = nullptr;
    MidiParam* minFreqParam = nullptr;
    MidiParam* maxFreqParam = nullptr;
    LockFreeQueue::Ptr scopeQueues[2];
    int scopePhase = 0;
    std::atomic<bool> adjustingBandEdges { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerProcessor)
};
