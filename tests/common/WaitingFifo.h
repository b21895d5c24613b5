#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvar::test
{
/** A FIFO at a path. Code that opens it to read waits for a writer for good, so a test that
    shows it is never opened would itself never end when it is: after a few seconds a waiting
    reader is released (the FIFO opened for writing and closed again, which the reader sees as
    an empty file) and wasWaitedOn() says so. */
class WaitingFifo
{
public:
    explicit WaitingFifo (const juce::File& path) : file (path)
    {
        made = ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
        releaser = std::thread ([this] {
            if (done.wait (5000))
                return;
            while (! done.wait (20))
            {
                const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                {
                    waitedOn = true;
                    ::close (fd);
                }
            }
        });
    }

    ~WaitingFifo()
    {
        done.signal();
        releaser.join();
    }

    [[nodiscard]] bool exists() const noexcept { return made; }
    [[nodiscard]] bool wasWaitedOn() const noexcept { return waitedOn.load(); }

    const juce::File file;

private:
    bool made = false;
    std::atomic<bool> waitedOn { false };
    juce::WaitableEvent done;
    std::thread releaser;
};
} // namespace quenvar::test
