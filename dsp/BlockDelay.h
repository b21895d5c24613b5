#pragma once

#include <JuceHeader.h>

/** A delay of a whole number of samples for up to two channels, in place.

    prepare sizes the ring for the delay; reset and process never allocate. Audio thread, except
    prepare. */
class BlockDelay
{
public:
    BlockDelay() = default;

    /** Sizes the ring for a delay of delaySamples (at least 1) and clears it. spec.numChannels
        above 2 are not delayed. Not on the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec, int delaySamples);

    /** Clears the ring: the next delaySamples samples out are silence. */
    void reset() noexcept;

    /** Delays the first n samples of up to two channels in place; both channels move together. */
    void process (float* const* channels, int numChannels, int n) noexcept;

    /** The delay in samples. */
    [[nodiscard]] int getDelaySamples() const noexcept { return delay; }

private:
    juce::AudioBuffer<float> ring { 2, 1 };
    int delay = 1;
    int position = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDelay)
};
