#pragma once

#include <JuceHeader.h>

#include <memory>

/** A delay ring: channels × samples floats, channel after channel, all zero when prepared.

    A ring of seconds is large, and the system maps fresh memory page by page on its first write,
    which costs more than the rest of preparing a ring. Fresh memory here comes from the system
    zeroed and not yet mapped; only the pages the first blocks touch (each channel's head, where
    writing starts, and its tail, where delayed reads look back to) are mapped at once, the rest by
    the background page mapper while those first blocks play. A ring that no block has written
    since it was made is zero already, and clearing it passes over it instead of mapping it all on
    the spot. Prepared off the audio thread; written and cleared on it. */
class DelayRingMemory
{
public:
    /** How much of a ring's head and tail, in seconds, is mapped at once at the least: the first
        blocks play in it while the background mapper (a millisecond's work) maps the rest. */
    static constexpr double immediateSeconds = 0.125;

    /** Makes the ring channels × samples and all zero: fresh memory when its size changes
        (each channel's first `headSamples` and last `tailSamples` mapped at once), otherwise the
        same memory cleared. Not on the audio thread. */
    void prepare (int channels, int samples, int headSamples, int tailSamples);

    /** Sets every sample to zero. Audio thread: no allocation. */
    void clear() noexcept;

    /** The ring, for a block that writes into it (it is cleared in full from then on). */
    [[nodiscard]] juce::AudioBuffer<float>& forWriting() noexcept
    {
        untouched = false;
        return ring;
    }

    /** The ring, to read. */
    [[nodiscard]] const juce::AudioBuffer<float>& getRing() const noexcept { return ring; }

    /** Channels and samples per channel (0 before prepare). */
    [[nodiscard]] int getNumChannels() const noexcept { return ring.getNumChannels(); }
    [[nodiscard]] int getNumSamples() const noexcept { return ring.getNumSamples(); }

private:
    std::shared_ptr<float> block;                  // shared with the background mapper while it maps
    juce::AudioBuffer<float> ring { 0, 0 };        // refers to block
    bool untouched = false;                        // fresh zeroed memory that no block has written yet
};
