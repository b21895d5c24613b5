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

void BlockDelay::process (float* const* channels, int numChannels, int n) noexcept
{
    numChannels = juce::jmin (2, numChannels);
    auto end = position;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* stored = ring.getWritePointer (c);
        auto* samples = channels[c];
        auto p = position;
        // Each sample swaps places with the one stored a delay earlier, in stretches that do not
        // wrap.
        for (int i = 0; i < n;)
        {
            const auto stretch = juce::jmin (n - i, delay - p);
            std::swap_ranges (samples + i, samples + i + stretch, stored + p);
            i += stretch;
            p += stretch;
            if (p == delay)
                p = 0;
        }
        end = p;
    }
    position = end;
}
