#pragma once

#include <JuceHeader.h>

/** A delay of a whole number of samples for up to two channels, in place.

    setDelaySamples and prepare size the ring for the delay; reset and process never allocate.
    Audio thread, except setDelaySamples and prepare. */
class BlockDelay
{
public:
    BlockDelay() = default;

    /** The delay that the next prepare sizes the ring for, in samples (at least 1). Not on the
        audio thread. */
    void setDelaySamples (int delaySamples) noexcept { preparedDelay = juce::jmax (1, delaySamples); }

    /** Sizes the ring for the delay and clears it. Channels beyond the first two are not
        delayed. Not on the audio thread. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the ring: the next getDelaySamples() samples out are silence. */
    void reset() noexcept;

    /** Delays the first n samples of up to two channels in place; both channels move together. */
    void process (float* const* channels, int numChannels, int n) noexcept;

    /** The delay in samples that the ring is sized for (1 before the first prepare). */
    [[nodiscard]] int getDelaySamples() const noexcept { return delay; }

private:
    /** Delays n samples in place through a ring of ringLength samples read and written at a
        position: each sample swaps places with the one stored ringLength samples earlier, in
        stretches that do not wrap. Returns the position after the block. */
    static int swapThroughRing (float* samples, int n, float* ring, int ringLength, int position) noexcept;

    juce::AudioBuffer<float> ring { 2, 1 };
    int preparedDelay = 1; // what the next prepare sizes for
    int delay = 1;         // what the ring is sized for
    int position = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDelay)
};
