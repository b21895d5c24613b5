#include "engine/CrashLogWriter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace
{
// Filled before any crash can use it; read from the signal handler only.
char crashLogPath[4096] {};
std::atomic<bool> prepared { false };

} // namespace

void CrashLogWriter::prepare (const juce::File& crashLogFile)
{
    const auto path = crashLogFile.getFullPathName();
    if (path.isEmpty() || (size_t) path.getNumBytesAsUTF8() >= sizeof (crashLogPath))
        return;

    crashLogFile.getParentDirectory().createDirectory();

    prepared.store (false);
    std::memset (crashLogPath, 0, sizeof (crashLogPath));
    std::memcpy (crashLogPath, path.toRawUTF8(), path.getNumBytesAsUTF8());

    // The first backtrace() call loads the unwinder, which may allocate: do it now, not in the
    // signal handler.
    void* frames[4];
    (void) ::backtrace (frames, 4);

    prepared.store (true);
}

void CrashLogWriter::install (const juce::File& crashLogFile)
{
    prepare (crashLogFile);
    installHandler();
}

void CrashLogWriter::installHandler()
{
    if (prepared.load())
        juce::SystemStats::setApplicationCrashHandler (handleCrash);
}

bool CrashLogWriter::writeBacktrace() noexcept
{
    if (! prepared.load())
        return false;

    void* frames[128];
    const auto numFrames = ::backtrace (frames, 128);
    if (numFrames <= 0)
        return false;

    ::unlink (crashLogPath);
    const auto fd = ::open (crashLogPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;

    ::backtrace_symbols_fd (frames, numFrames, fd);
    ::close (fd);
    return true;
}

void CrashLogWriter::handleCrash (void*)
{
    writeBacktrace();
    // The framework ends the process after this returns.
}
