#pragma once

#include <JuceHeader.h>

/** Writes a block into a multichannel ring buffer from writeIndex on, continuing at ring
    sample 0 when the ring's end is reached, replacing what the ring held. Source sample k is
    scaled by startGain + k × (endGain − startGain) / blockLength, a ramp over the whole block.
    Channels beyond the smaller channel count are left alone. A write index outside the ring is
    taken modulo its length. Afterwards the ring no longer counts as cleared.
    Audio thread; allocates nothing. */
void copyBlockIntoRing (juce::AudioBuffer<float>& ring, int writeIndex,
                        const juce::AudioBuffer<float>& block,
                        float startGain, float endGain) noexcept;
