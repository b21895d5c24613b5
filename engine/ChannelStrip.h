#pragma once

#include <JuceHeader.h>

#include "dsp/LockFreeQueue.h"
#include "engine/MidiParam.h"

#include <array>
#include <atomic>
#include <memory>

class MySharedData;

/** The input or output strip of an effect module: volume, balance pan and mute on the first two
    channels with a slew-limited gain (a full 0-to-1 change takes 20 ms), and a decimated copy of
    each channel for the editor's scopes.

    Its four parameters ("Volume", "Pan", "Mute", "Solo") are not in the module's parameter list;
    the module saves them with its state. "Solo" is stored and learnable but does not change the
    audio. */
class ChannelStrip
{
public:
    /** Builds the parameters and ensures the look-and-feel is installed. Message thread. */
    explicit ChannelStrip (const juce::String& name);
    ~ChannelStrip();

    /** Gain, pan and mute on channels 0 and 1 of the buffer, and the scope feed. Blocks of any
        length are handled (internally in pieces of at most maxBlock samples). Audio thread; no
        locks, no allocation. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The gains start from unity again and slew to the parameters' values, as in a new strip.
        Not while another thread processes. */
    void reset() noexcept { slew = { 1.0f, 1.0f }; }

    /** The scope queue of channel 0 or 1, created on the first request (1000 samples, sized to
        256) and handed to the audio thread from then on. Message thread. */
    LockFreeQueue::Ptr getScopeQueue (int channel);

    /** The four parameters follow their learned MIDI mappings. Audio thread. */
    void handleMidi (juce::MidiBuffer& midi);

    /** Write and read the four parameters' state children into and from a tree. */
    void saveState (juce::ValueTree tree);
    void loadState (juce::ValueTree tree);

    /** One scope sample every `interval` samples (at least 1). Called from prepareToPlay. */
    void setScopeInterval (int interval) noexcept { scopeInterval.store (juce::jmax (1, interval), std::memory_order_relaxed); }
    [[nodiscard]] int getScopeInterval() const noexcept { return scopeInterval.load (std::memory_order_relaxed); }

    /** The gain last applied to a channel (0 or 1). Audio thread or tests. */
    [[nodiscard]] float getSlewState (int channel) const noexcept { return slew[(size_t) juce::jlimit (0, 1, channel)]; }

    /** Target gain of a channel from volume (dB), pan (normalised 0..1) and mute. */
    [[nodiscard]] static float targetGain (int channel, float volumeDb, float panNormalised, bool muted) noexcept;

    MidiParam volume, pan, mute, solo;

    /** The strip's four parameters, in the order above. */
    [[nodiscard]] std::array<MidiParam*, 4> getParams() noexcept { return { &volume, &pan, &mute, &solo }; }

    /** Samples per internal piece: a host block of 512 samples at the doubled rate is one
        piece. */
    static constexpr int maxBlock = 1024;

private:
    void processPiece (float* const* channels, int numChannels, int numSamples, float rate, int offset) noexcept;

    std::shared_ptr<MySharedData> sharedData;
    std::array<std::atomic<LockFreeQueue*>, 2> scopeQueues {};
    std::array<LockFreeQueue::Ptr, 2> scopeQueueOwners;
    int scopeCounter = 0;
    std::atomic<int> scopeInterval { 1024 };
    std::array<float, 2> target { 1.0f, 1.0f };
    std::array<float, 2> slew { 1.0f, 1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
