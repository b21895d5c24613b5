// A JACK server of the tests' own: Debian's jackd with its dummy back-end.
#pragma once

#include <JuceHeader.h>

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace quenvar::test
{
/** A JACK server (dummy back-end, 48 kHz, 256 frames, two ports each way) under a unique name,
    or under a given one (a server started again under the name of one that stopped). */
class JackServer
{
public:
    JackServer()
        : JackServer ("quenvar-test-" + juce::String (::getpid()) + "-" + juce::String::toHexString (juce::Random().nextInt()))
    {
    }

    explicit JackServer (const juce::String& serverName)
        : name (serverName)
    {
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);

        const std::string nameText = name.toStdString();
        std::vector<std::string> args { "jackd", "--no-realtime", "-n", nameText, "-d", "dummy",
                                        "-r", "48000", "-p", "256", "-C", "2", "-P", "2" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp (&pid, "jackd", &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);

        // Running once a client can reach it.
        for (int i = 0; i < 100 && pid != 0 && ! running; ++i)
        {
            juce::Thread::sleep (100);
            jack_status_t status {};
            if (auto* probe = jack_client_open ("probe", (jack_options_t) (JackNoStartServer | JackServerName), &status, name.toRawUTF8()))
            {
                jack_client_close (probe);
                running = true;
            }
        }
    }

    ~JackServer() { stop(); }

    /** Asks the server to end and waits until it has. A server that is killed leaves its entry
        in JACK's machine-wide list of servers (eight at most), and an entry under a name nobody
        uses again is never freed: it gets all the time a loaded machine needs to end by itself. */
    void stop()
    {
        if (pid == 0)
            return;
        ::kill (pid, SIGTERM);
        const auto end = juce::Time::getMillisecondCounter() + 120000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = 0;
                running = false;
                return;
            }
            juce::Thread::sleep (50);
        }
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = 0;
        running = false;
    }

    const juce::String name;
    bool running = false;

private:
    pid_t pid = 0;
};
} // namespace quenvar::test
