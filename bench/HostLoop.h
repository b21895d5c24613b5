#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace juce
{
class AudioProcessor;
class AudioPluginInstance;
class String;
template <typename>
class AudioBuffer;
} // namespace juce

namespace quenvar::bench
{
/** CPU seconds the calling thread has used so far. Any thread. */
[[nodiscard]] double threadCpuSeconds() noexcept;

/** CPU seconds every thread of the process has used so far. Any thread. */
[[nodiscard]] double processCpuSeconds() noexcept;

/** Runs the message loop as a host does for `milliseconds`: asleep until an event arrives (JUCE
    7's runDispatchLoopUntil, which only test builds have, polls every millisecond instead). A
    helper thread posts one empty message at the end to wake it. Message thread. */
void runHostLoopFor (int milliseconds);

/** Makes an instance of the plug-in in a built VST3 bundle through JUCE's VST3 hosting, as a host
    does: the bundle is scanned and the instance made from its one description, for this rate and
    block size. Null, with the reason in `error`, when the bundle does not load. Message thread. */
[[nodiscard]] std::unique_ptr<juce::AudioPluginInstance> createBundleInstance (const juce::String& bundle, double sampleRate,
                                                                               int blockSize, juce::String& error);

/** Fills every channel of `buffer` with the next stretch of a 220 Hz tone at half scale, at the
    player's sample rate, going on from `phase` (radians), which it moves on. */
void fillTone (juce::AudioBuffer<float>& buffer, double& phase) noexcept;

/** Plays audio through processors in real time (48 kHz, 512-sample blocks) on a thread of its own
    while it lives, as a host's audio thread does: each block is filled by `fill` (called once per
    processor; silence when empty), and `afterBlock` runs on the audio thread after each round. */
class RealTimePlayer
{
public:
    using Fill = std::function<void (juce::AudioBuffer<float>&)>;

    RealTimePlayer (std::vector<juce::AudioProcessor*> processorsToPlay, Fill fill = {}, std::function<void()> afterBlock = {});
    ~RealTimePlayer();

    /** CPU seconds of the audio thread and seconds of audio processed so far. Any thread. */
    [[nodiscard]] double getCpuSeconds() const noexcept { return cpu.load(); }
    [[nodiscard]] double getAudioSeconds() const noexcept { return (double) blocks.load() * blockSize / sampleRate; }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

private:
    void run();

    std::vector<juce::AudioProcessor*> processors;
    Fill fill;
    std::function<void()> afterBlock;
    std::atomic<bool> stop { false };
    std::atomic<double> cpu { 0.0 };
    std::atomic<long long> blocks { 0 };
    std::thread audio;
};
} // namespace quenvar::bench
