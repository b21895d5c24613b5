#pragma once

#include "tests/common/X11WindowFinder.h"

#include <JuceHeader.h>

#include <cstdlib>

namespace quenvar::test
{
/** While it lives, neither this process nor a program it starts finds an audio server: JACK looks
    for a server name nobody runs and starts none, and there is no sound card here. */
class NoAudioServer
{
public:
    NoAudioServer()
    {
        ::setenv ("JACK_DEFAULT_SERVER", ("quenvar-none-" + juce::String::toHexString (juce::Random().nextInt64())).toRawUTF8(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
    }
    ~NoAudioServer()
    {
        ::unsetenv ("JACK_DEFAULT_SERVER");
        ::unsetenv ("JACK_NO_START_SERVER");
    }

    NoAudioServer (const NoAudioServer&) = delete;
    NoAudioServer& operator= (const NoAudioServer&) = delete;
};

/** Waits (up to `timeoutMs`) for a started program to show its "Quenvar" window; 0 when none
    appeared or the program ended first. */
inline unsigned long waitForProgramWindow (juce::ChildProcess& program, const X11WindowFinder& x11, int timeoutMs = 30000)
{
    unsigned long window = 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (window == 0 && program.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (100);
        window = x11.findViewableWindow ("Quenvar");
    }
    return window;
}
} // namespace quenvar::test
