/*
 * Delays up to two channels by a whole number of samples, in place, by swapping each sample with
 * the one the ring stored delay samples earlier; prepare takes the delay last set and sizes the
 * ring, and reset clears it.
 */
#include "dsp/BlockDelay.h"

#include <algorithm>

void BlockDelay::prepare (const juce::dsp::ProcessSpec&)
{
    delay = preparedDelay;
    if (ring.getNumSamples() != delay)
        ring.setSize (2, delay);

    // Written here so that the audio thread's first pass takes no page faults in it.
    ring.setNotClear();
    reset();
}

void BlockDelay::reset() noexcept
{
    ring.clear();
    position = 0;
}

int BlockDelay::swapThroughRing (float* samples, int n, float* ring, int ringLength, int position) noexcept
{
    for (int i = 0; i < n;)
    {
        const auto stretch = juce::jmin (n - i, ringLength - position);
        std::swap_ranges (samples + i, samples + i + stretch, ring + position);
        i += stretch;
        position += stretch;
        if (position == ringLength)
            position = 0;
    }
    return position;
}

void BlockDelay::process (float* const* channels, int numChannels, int n) noexcept
{
    numChannels = juce::jmin (2, numChannels);
    auto end = position;
    // Every channel starts from the same position, so both stay aligned; end keeps the old
    // position when there are no channels.
    for (int c = 0; c < numChannels; ++c)
        end = swapThroughRing (channels[c], n, ring.getWritePointer (c), delay, position);
    position = end;
}
