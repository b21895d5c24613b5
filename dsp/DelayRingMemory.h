#pragma once

#include <JuceHeader.h>

#include <memory>

/** The memory of a delay ring: channels × samples floats, channel after channel, all zero.

    A ring of seconds is large, and the system maps fresh memory page by page on its first write,
    which costs more than the rest of preparing a ring. The memory here comes from the system
    zeroed and not yet mapped; only the pages the first blocks touch (each channel's first and last
    `immediateSamples`: where writing starts and where delayed reads look back to) are mapped at
    once, the rest by the background page mapper while those first blocks play. Not on the audio
    thread, except the pointers. */
class DelayRingMemory
{
public:
    /** How much of a ring's head and tail, in seconds, its owner has mapped at once: the first
        blocks play in it while the background mapper (a millisecond's work) maps the rest. */
    static constexpr double immediateSeconds = 0.125;

    /** Replaces the memory with a fresh zeroed one of channels × samples floats. */
    void allocate (int channels, int samples, int immediateSamples);

    /** One pointer per channel, valid until the next allocate. */
    [[nodiscard]] float* const* getChannels() noexcept { return channelPointers.data(); }

    [[nodiscard]] int getNumChannels() const noexcept { return (int) channelPointers.size(); }
    [[nodiscard]] int getNumSamples() const noexcept { return numSamples; }

private:
    std::shared_ptr<float> block; // shared with the background mapper while it maps
    std::vector<float*> channelPointers;
    int numSamples = 0;
};
