#include "engine/InterProcessFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InterProcessFileLock::InterProcessFileLock (const juce::File& lockFile, int timeoutMs)
{
    lockFile.getParentDirectory().createDirectory();
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;

    // A lock taken with flock belongs to this open file: another open of the same file, in this
    // process or another, waits for it.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || juce::Time::getMillisecondCounter() >= end)
            return;
        juce::Thread::sleep (2);
    }
}

InterProcessFileLock::~InterProcessFileLock()
{
    if (descriptor >= 0)
    {
        if (locked)
            ::flock (descriptor, LOCK_UN);
        ::close (descriptor);
    }
}
