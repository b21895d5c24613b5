/*
 * Writes each channel of the block in runs that stop at the ring's end, each run after the first
 * starting at ring sample 0; unity gain copies plainly, any other gain is ramped.
 */
#include "dsp/CopyBlockIntoRing.h"

#include <algorithm>

void copyBlockIntoRing (juce::AudioBuffer<float>& ring, int writeIndex,
                        const juce::AudioBuffer<float>& block,
                        float startGain, float endGain) noexcept
{
    const auto ringLength = ring.getNumSamples();
    const auto blockLength = block.getNumSamples();
    const auto channels = juce::jmin (ring.getNumChannels(), block.getNumChannels());
    if (ringLength <= 0 || blockLength <= 0 || channels <= 0)
        return;

    // The remainder keeps the sign: -1 in a ring of 8 gives -1, then 7.
    writeIndex %= ringLength;
    if (writeIndex < 0)
        writeIndex += ringLength;

    // Ramping 0 to 1 over 4 samples scales by 0, 0.25, 0.5, 0.75; endGain itself is never applied.
    const auto gainStep = (endGain - startGain) / (float) blockLength;

    for (int c = 0; c < channels; ++c)
    {
        auto* dest = ring.getWritePointer (c);
        const auto* src = block.getReadPointer (c);

        int done = 0;
        int index = writeIndex;
        while (done < blockLength)
        {
            // Ring of 8, index 6, block of 5: a run of 2, then a run of 3 from sample 0.
            const auto run = juce::jmin (blockLength - done, ringLength - index);
            if (startGain == 1.0f && endGain == 1.0f)
                std::copy (src + done, src + done + run, dest + index); // x * 1 is x, bit for bit
            else
                for (int k = 0; k < run; ++k)
                    dest[index + k] = src[done + k] * (startGain + (float) (done + k) * gainStep);
            done += run;
            index = 0;
        }
    }
}
