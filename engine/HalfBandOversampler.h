#pragma once

#include <JuceHeader.h>

#include <vector>

/** Up- and down-sampling by a power of two for the block road: a cascade of 2x stages, each a
    half-band low-pass made of two chains of allpass sections in z^-2 (polyphase IIR). On the way
    up the direct chain makes the even samples of the faster signal and the delayed chain the odd
    ones; on the way down the two chains take the even and the odd samples and their outputs are
    averaged, the delayed chain's one sample later.

    The filters are juce::dsp::FilterDesign's half-band polyphase allpass designs with the
    transition widths and stop-band levels of juce::dsp::Oversampling at maximum quality, and
    every channel goes through the same operations in the same order as there, so the output is
    the same to the bit. Two channels and both chains run together in four-lane vectors, with no
    branch per sample.

    Construction and prepare allocate (not on the audio thread); reset and the process… functions
    run on the audio thread and never allocate. */
class HalfBandOversampler
{
public:
    /** Builds the filters for numChannels channels (at least 1) and a factor (a power of two,
        at least 2). */
    HalfBandOversampler (int numChannels, int factor);
    ~HalfBandOversampler();

    /** Sizes the buffers for host blocks of up to maxHostBlock samples and resets. */
    void prepare (int maxHostBlock);

    /** Clears every filter's state. */
    void reset() noexcept;

    [[nodiscard]] int getFactor() const noexcept { return factor; }
    [[nodiscard]] int getNumChannels() const noexcept { return numChannels; }

    /** How long up- and down-sampling together delay the lowest frequencies, in host samples. */
    [[nodiscard]] double getLatencyInSamples() const noexcept { return latency; }

    /** Up-samples numSamples (at most the prepared block) of the first numChannels (at most the
        built count) input channels. */
    void processUp (const float* const* input, int numChannels, int numSamples) noexcept;

    /** One up-sampled channel: factor × the numSamples of the last processUp samples, which the
        caller may change before processDown. */
    [[nodiscard]] float* getUpsampledChannel (int channel) noexcept;

    /** Down-samples the up-sampled channels into numSamples host samples of the first
        numChannels output channels (the counts of the matching processUp). */
    void processDown (float* const* output, int numChannels, int numSamples) noexcept;

    /** One direction of one stage: the allpass coefficients of both chains, four lanes per
        section (left direct, left delayed, right direct, right delayed). */
    struct Chains
    {
        int common = 0;           ///< sections both chains have
        bool extraDirect = false; ///< the direct chain has one section more
        std::vector<float> alphas;
        double latency = 0.0; ///< delay at the lowest frequencies, in samples of the faster rate
    };

private:
    struct Stage
    {
        Chains up, down;
        juce::AudioBuffer<float> buffer; // the faster signal
        std::vector<float> upState, downState, downDelay;
    };

    int numChannels = 1, factor = 2, preparedBlock = 0;
    double latency = 0.0;
    std::vector<Stage> stages;
    std::vector<float> spare; // the missing partner of an odd channel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalfBandOversampler)
};
