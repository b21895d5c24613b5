#include "bench/HostLoop.h"

#include <JuceHeader.h>

#include <atomic>
#include <chrono>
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
        done = true;
        juce::MessageManager::callAsync ([] {});
    });

    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);

    waker.join();
    while (juce::dispatchNextMessageOnSystemQueue (true)) // the wake-up message itself
    {
    }
}
