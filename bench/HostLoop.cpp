#include "bench/HostLoop.h"

#include <JuceHeader.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace juce
{
// JUCE's own loop step (message thread): dispatches the next event, sleeping until one arrives.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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
