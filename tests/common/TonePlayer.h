#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace quenvar::test
{
/** Plays a stereo tone (220 Hz at 0.6, the right channel a little detuned and shifted) through a
    processor on a thread of its own, in blocks at a steady pace, for as long as it lives: the
    processor's audio thread while a test works its editor on the message thread. */
class TonePlayer
{
public:
    /** Prepares the processor and starts playing. `beforeBlock` (if any) runs on the audio thread
        before every block, with the block's length. `level` (if any) scales the tone by its value
        at each block's start time in seconds (a gated or swelling tone). */
    explicit TonePlayer (juce::AudioProcessor& processorToPlay, int blockSize = 256, std::function<void (int)> beforeBlock = {},
                         std::function<float (double)> level = {})
        : processor (processorToPlay), block (blockSize), hook (std::move (beforeBlock)), levelAt (std::move (level))
    {
        processor.prepareToPlay (sampleRate, block);
        audio = std::thread ([this] { run(); });
    }

    ~TonePlayer() { stop(); }

    /** Stops playing (waits for the last block). */
    void stop()
    {
        stopping = true;
        if (audio.joinable())
            audio.join();
    }

    /** True while every output sample so far was a finite number. Any thread. */
    [[nodiscard]] bool outputWasFinite() const noexcept { return finite.load(); }

    static constexpr double sampleRate = 48000.0;

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        juce::int64 played = 0;
        while (! stopping.load())
        {
            const auto gain = 0.6f * (levelAt ? levelAt ((double) played / sampleRate) : 1.0f);
            played += block;
            for (int i = 0; i < block; ++i)
            {
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 220.0 / sampleRate, 1000.0 * juce::MathConstants<double>::twoPi);
                buffer.setSample (0, i, gain * (float) std::sin (phase));
                buffer.setSample (1, i, gain * (float) std::sin (phase * 1.01 + 0.5));
            }
            if (hook)
                hook (block);
            processor.processBlock (buffer, midi);
            midi.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    juce::AudioProcessor& processor;
    const int block;
    std::function<void (int)> hook;
    std::function<float (double)> levelAt;
    std::atomic<bool> stopping { false }, finite { true };
    std::thread audio;
};
} // namespace quenvar::test
