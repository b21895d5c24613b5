/*
 * Supplies host-like helpers for the benchmarks: CPU clocks for a thread and for the process, a
 * message loop that sleeps until woken, VST3 bundle loading, a tone source and a real-time player.
 * The player prepares its processors, then runs blocks on its own thread on a steady-clock
 * schedule and publishes a block count and CPU time through atomics that other threads read. Its
 * destructor stops and joins that thread before releasing the processors.
 */
#include "bench/HostLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace juce
{
// JUCE's own loop step (message thread): dispatches the next event, sleeping until one arrives.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
double cpuSeconds (clockid_t clock) noexcept
{
    timespec t {};
    // tv_sec and tv_nsec are folded into one double, so 2 s and 500000000 ns give 2.5.
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace

double quenvar::bench::threadCpuSeconds() noexcept { return cpuSeconds (CLOCK_THREAD_CPUTIME_ID); }
double quenvar::bench::processCpuSeconds() noexcept { return cpuSeconds (CLOCK_PROCESS_CPUTIME_ID); }

void quenvar::bench::runHostLoopFor (int milliseconds)
{
    std::atomic<bool> done { false };
    std::thread waker ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
        // done is set before the empty message is posted, so the loop wakes on that message and
        // already sees done.
        done = true;
        juce::MessageManager::callAsync ([] {});
    });

    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);

    waker.join();
    // With true it returns false once the queue is empty, so this drains what remains without
    // blocking.
    while (juce::dispatchNextMessageOnSystemQueue (true)) // the wake-up message itself
    {
    }
}

std::unique_ptr<juce::AudioPluginInstance> quenvar::bench::createBundleInstance (const juce::String& bundle, double sampleRate,
                                                                                int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    // Both no description and several descriptions are refused.
    if (types.size() != 1)
    {
        error = "the bundle does not load";
        return nullptr;
    }
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

void quenvar::bench::fillTone (juce::AudioBuffer<float>& buffer, double& phase) noexcept
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto v = 0.5f * (float) std::sin (phase);
        // The step is 2π·220/48000, about 0.0288 rad per sample, and fmod keeps the phase within
        // one turn.
        phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 220.0 / RealTimePlayer::sampleRate, juce::MathConstants<double>::twoPi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, v);
    }
}

quenvar::bench::RealTimePlayer::RealTimePlayer (std::vector<juce::AudioProcessor*> processorsToPlay, Fill fillBlock,
                                                std::function<void()> afterEachBlock)
    : processors (std::move (processorsToPlay)), fill (std::move (fillBlock)), afterBlock (std::move (afterEachBlock))
{
    for (auto* processor : processors)
        processor->prepareToPlay (sampleRate, blockSize);
    audio = std::thread ([this] { run(); });
}

quenvar::bench::RealTimePlayer::~RealTimePlayer()
{
    stop = true;
    audio.join();
    for (auto* processor : processors)
        processor->releaseResources();
}

void quenvar::bench::RealTimePlayer::run()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // 1e6·512/48000 is 10666.67 µs, which truncates to 10666 µs.
    const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
    auto next = std::chrono::steady_clock::now();
    const auto start = threadCpuSeconds();

    while (! stop)
    {
        for (auto* processor : processors)
        {
            // Filling before every processor gives each one fresh input rather than the previous
            // processor's output.
            if (fill)
                fill (buffer);
            else
                buffer.clear();
            processor->processBlock (buffer, midi);
            midi.clear();
        }
        blocks.fetch_add (1);
        cpu = threadCpuSeconds() - start;
        if (afterBlock)
            afterBlock();

        // Deadlines step from the first one rather than from now, so a late block shortens the
        // next sleep instead of shifting the schedule.
        next += period;
        std::this_thread::sleep_until (next);
    }
}
